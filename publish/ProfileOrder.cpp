/*
 * Reads, writes, signs and checks signed orders: texts of fixed header lines, an empty line, free
 * settings and a last line holding an Ed25519 signature over everything before it. On the sending
 * side a key is loaded, MakeOrderText lays out the fields and SignOrder appends the signature
 * line. On the receiving side CheckProfileOrder parses the payload and takes it through signature,
 * vehicle, sequence, expiry, identification and settings, stopping at the first refusal. Writer
 * and parser must agree byte for byte, so a change of layout has to be made in both. Functions
 * that return a string report failure by its text; an empty string is success.
 */
#include "ProfileOrder.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "SafeFileWriter.h"
#include "TextRules.h"

namespace vexlo {

namespace {

constexpr std::size_t kSignatureBytes = 64;
// Base64 writes 4 characters for each started group of 3 bytes: 64 bytes make 22 groups, so 88
// characters, the last two being '=' padding.
constexpr std::size_t kSignatureBase64Chars = 88;
constexpr std::size_t kRawKeyBytes = 32;
constexpr std::string_view kFingerprintPrefix = "SHA256:";
constexpr std::size_t kFingerprintHexDigits = 64;
// A stalled FIFO named as a key file must not hang the start.
constexpr int kKeyFileStallMs = 2000;

// These deleters let the functions below return early at any step without leaking an OpenSSL
// object; unique_ptr skips the deleter when the pointer is null.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Compares against ASCII ranges rather than calling isalnum, so the answer does not depend on the
// locale and bytes above 127 are simply refused.
bool IsRolloutChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Upper-case digits are refused because fingerprints are compared as text: one key must have
// exactly one spelling, the one KeyFingerprint writes.
bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsFingerprint(std::string_view text) {
    // The whole length is fixed, 7 characters of prefix and 64 digits, so 71; testing it first
    // also keeps the substr calls within the text.
    if (text.size() != kFingerprintPrefix.size() + kFingerprintHexDigits ||
        text.substr(0, kFingerprintPrefix.size()) != kFingerprintPrefix) {
        return false;
    }
    const std::string_view hex = text.substr(kFingerprintPrefix.size());
    return std::all_of(hex.begin(), hex.end(), IsLowerHex);
}

// A text of the envelope: printable UTF-8 with no control characters (a topic prefix or an
// identification to compare byte for byte), at most maxBytes.
bool IsPlainText(std::string_view text, std::size_t maxBytes) {
    // The text passes only if both helpers give it back unchanged, so nothing is repaired here: a
    // value with a blank at either end is refused, not trimmed.
    return !text.empty() && text.size() <= maxBytes && PrintableUtf8(text) == text &&
           TrimBlanks(text) == text;
}

// Decimal, no sign, no leading zero, 1 to kMaxOrderSequence.
bool ParseSequence(std::string_view text, std::uint64_t& value) {
    // The length bound comes before the arithmetic, as it is what keeps the sum from overflowing.
    // Refusing a leading '0' also refuses the number 0 itself, and gives each number a single
    // spelling.
    if (text.empty() || text.size() > 19 || text.front() == '0') {
        return false;
    }
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits fit in 64 bits
    }
    if (number > kMaxOrderSequence) {
        return false;
    }
    value = number;
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Counts years from March, so that a leap day is the last day of its year: January and
    // February belong to the year before. For 1970-01-01 the year becomes 1969.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // March is month 0 here and January month 10; (153 * m + 2) / 5 gives the days before month m.
    // For 1 January that is 1532 / 5 = 306, plus day - 1 = 0. The unsigned sum with -3 wraps round
    // to the right value.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01.
    // For the latter: era 4 and day 135,080 of it, so 584,388 + 135,080 - 719,468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years. Day 0 becomes 719,468: era 4, day
// of era 135,080, year of era 369, day of year 306, month index 10, which turns back into 1
// January 1970.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    // Division truncates toward zero, so a negative count is shifted first to round down;
    // otherwise the day of era would be negative and its unsigned cast wrong.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

// Does not check the length: the caller must know that at + count lies within the text, as
// ParseOrderTime does by its test for 20 characters. On false, value may hold the digits read so
// far.
bool DigitsAt(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 0 for a month that does not exist, so that no day fits it.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    // February of 2024 and 2000 gets 29 days, that of 1900 gets 28, since a century year is a leap
    // year only when 400 divides it.
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock ends its output with a NUL, so one byte more than the text is needed: 89 for
    // a signature. The resize below drops it again.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// The 64 bytes of a signature in its one canonical base64 form, or false.
bool DecodeSignature(std::string_view text, std::string& bytes) {
    if (text.size() != kSignatureBase64Chars) {
        return false;
    }
    // The decoder counts padding as zero bytes, so 88 characters yield 22 * 3 = 66 bytes, not 64;
    // the length expected below is that 66. Bad characters give -1 and fail the same test.
    std::string decoded(kSignatureBase64Chars / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length != static_cast<int>(decoded.size())) {
        return false;
    }
    // Cuts the two bytes that stand for the padding. The last group carries one byte in two
    // characters, which leaves 4 spare bits, so 16 spellings would decode to the same signature
    // without the comparison that follows.
    decoded.resize(kSignatureBytes);
    // EVP_DecodeBlock trims blanks and takes padding loosely: only the text that encodes these
    // bytes exactly is taken.
    if (Base64(decoded) != text) {
        return false;
    }
    bytes = std::move(decoded);
    return true;
}

// Reports the oldest queued error and empties the rest of the queue, so that a later failure is
// not explained by an error of this one. With nothing queued, the plain text is returned alone.
std::string OpenSslReason(const char* what) {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) {
        return what;
    }
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return std::string(what) + " (" + text + ")";
}

// With a null pointer passed in, i2d_PUBKEY allocates the buffer itself; it is copied and must be
// freed with OPENSSL_free. An empty result means failure.
std::string PublicDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        return {};
    }
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

PkeyPtr KeyOfDer(const std::string& der) {
    // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a local one. The
    // result is null when the bytes do not decode.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return PkeyPtr(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

bool IsEd25519(EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "ED25519") == 1;
}

std::string ReadKeyFile(const std::string& path, std::string& contents) {
    return ReadFileBounded(path, kMaxKeyFileBytes, kKeyFileStallMs, &contents);
}

// Splits off the next line (without its '\n'); false when no '\n' ends one.
bool NextLine(std::string_view& rest, std::string_view& line) {
    // Both views point into the caller's buffer and nothing is copied. On false neither is
    // changed; a line end at the very start gives an empty line and true.
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
        return false;
    }
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

// "name: value" with the given name: the value, or false.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
    // The size test keeps substr from being asked for a position beyond the end. An empty value is
    // accepted here ("rollout: " gives one), so each caller has to refuse it by its own rule.
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name ||
        line.substr(name.size(), 2) != ": ") {
        return false;
    }
    value = line.substr(name.size() + 2);
    return true;
}

OrderRefusal Refuse(OrderCode code, std::string reason) {
    return OrderRefusal{code, std::move(reason)};
}

}  // namespace

const char* OrderCodeName(OrderCode code) {
    // There is no default case, which lets a compiler warn when an enumerator is added without a
    // name; a value outside the enumeration falls through to the empty text.
    switch (code) {
    case OrderCode::None:
        return "";
    case OrderCode::Size:
        return "size";
    case OrderCode::Format:
        return "format";
    case OrderCode::Signature:
        return "signature";
    case OrderCode::Vehicle:
        return "vehicle";
    case OrderCode::Sequence:
        return "sequence";
    case OrderCode::Expired:
        return "expired";
    case OrderCode::Identification:
        return "identification";
    case OrderCode::Settings:
        return "settings";
    case OrderCode::Budget:
        return "budget";
    case OrderCode::Safety:
        return "safety";
    case OrderCode::Controller:
        return "controller";
    case OrderCode::Stored:
        return "stored";
    case OrderCode::Lost:
        return "lost";
    }
    return "";
}

std::string FormatOrderTime(std::int64_t seconds) {
    // Rounds down for times before 1970 so that the second of the day stays within 0 to 86,399: -1
    // gives day -1 and second 86,399, printed as 1969-12-31T23:59:59Z.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t inDay = seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), month, day, static_cast<long long>(inDay / 3600),
                  static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
    return text;
}

bool ParseOrderTime(std::string_view text, std::int64_t& seconds) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return false;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!DigitsAt(text, 0, 4, year) || !DigitsAt(text, 5, 2, month) || !DigitsAt(text, 8, 2, day) ||
        !DigitsAt(text, 11, 2, hour) || !DigitsAt(text, 14, 2, minute) ||
        !DigitsAt(text, 17, 2, second)) {
        return false;
    }
    // A month of 0 or 13 has 0 days, so the day test refuses it as well. A second of 60 is
    // refused, so a leap second cannot be written.
    if (hour > 23 || minute > 59 || second > 59 || day < 1 || day > DaysInMonth(year, month)) {
        return false;
    }
    // Written only once every part has been checked, so the caller's value survives a refusal.
    // 1970-01-02T00:00:01Z gives 1 * 86,400 + 1 = 86,401.
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

OrderRefusal ParseProfileOrder(std::string_view payload, ProfileOrder& order) {
    // Comes first so that the searching, copying and decoding below have a bounded input.
    if (payload.size() > kMaxOrderBytes) {
        return Refuse(OrderCode::Size, "the order has " + std::to_string(payload.size()) +
                                           " bytes, more than the " +
                                           std::to_string(kMaxOrderBytes) + " taken");
    }
    const auto format = [](std::string reason) { return Refuse(OrderCode::Format, reason); };
    // NextLine splits at LF only, so a CR would otherwise stay inside a value or the settings.
    if (payload.find('\0') != std::string_view::npos ||
        payload.find('\r') != std::string_view::npos) {
        return format("the order holds a NUL or CR byte (LF line ends only)");
    }
    if (payload.empty() || payload.back() != '\n') {
        return format("the order does not end with a line end");
    }
    // The signature line is the last; everything before it is signed.
    const std::size_t lastStart = payload.rfind('\n', payload.size() - 2);
    // For "ab\nsig\n" the earlier LF is at 2, so the signed part is "ab\n", its LF included, and
    // the last line is "sig". For a lone "\n" the start position of rfind wraps round, the LF at 0
    // is found and the empty last line is refused below.
    const std::size_t signedEnd = lastStart == std::string_view::npos ? 0 : lastStart + 1;
    const std::string_view lastLine = payload.substr(signedEnd, payload.size() - 1 - signedEnd);
    if (lastLine.substr(0, kSignaturePrefix.size()) != kSignaturePrefix) {
        return format("the last line is not 'signature: ...'");
    }
    std::string signature;
    if (!DecodeSignature(lastLine.substr(kSignaturePrefix.size()), signature)) {
        return format("the signature is not the base64 of 64 bytes");
    }

    ProfileOrder parsed;
    // The signed bytes are kept exactly as received, since the signature is checked over them and
    // not over a text rebuilt from the fields.
    parsed.signedText = std::string(payload.substr(0, signedEnd));
    parsed.signature = std::move(signature);
    OrderFields& fields = parsed.fields;
    // From here the views point into parsed.signedText, so each value has to be copied into the
    // fields before parsed is moved at the end.
    std::string_view rest = parsed.signedText;
    std::string_view line;
    std::string_view value;
    if (!NextLine(rest, line) || line != kOrderFirstLine) {
        return format("the first line is not '" + std::string(kOrderFirstLine) + "'");
    }
    // The header lines are taken by position: a line missing, added or out of order refuses the
    // order. The conditions rely on short-circuiting, as value is set only when HeaderValue
    // succeeds.
    if (!NextLine(rest, line) || !HeaderValue(line, "rollout", value) || value.empty() ||
        value.size() > kMaxRolloutIdBytes ||
        !std::all_of(value.begin(), value.end(), IsRolloutChar)) {
        return format("line 2 is not 'rollout: ID' (1 to 64 of A-Z a-z 0-9 . _ -)");
    }
    fields.rollout = std::string(value);
    if (!NextLine(rest, line) || !HeaderValue(line, "sequence", value) ||
        !ParseSequence(value, fields.sequence)) {
        return format("line 3 is not 'sequence: N' (1 to 9223372036854775807)");
    }
    if (!NextLine(rest, line) || !HeaderValue(line, "expires", value) ||
        !ParseOrderTime(value, fields.expires)) {
        return format("line 4 is not 'expires: YYYY-MM-DDTHH:MM:SSZ'");
    }
    if (!NextLine(rest, line) || !HeaderValue(line, "vehicle", value) ||
        !IsPlainText(value, kMaxVehicleBytes) || value.find_first_of("+#") != value.npos) {
        return format("line 5 is not 'vehicle: PREFIX' (a topic prefix, no + or #)");
    }
    fields.vehicle = std::string(value);
    if (!NextLine(rest, line)) {
        return format("the order ends after its vehicle");
    }
    // The one optional header. If the line is not an identification, the same line is tried as the
    // key below. An empty value is refused, so an empty field can only mean that the line was
    // absent.
    if (HeaderValue(line, "identification", value)) {
        if (!IsPlainText(value, kMaxIdentificationBytes)) {
            return format("the identification is empty, too long or not printable");
        }
        fields.identification = std::string(value);
        if (!NextLine(rest, line)) {
            return format("the order ends after its identification");
        }
    }
    if (!HeaderValue(line, "key", value) || !IsFingerprint(value)) {
        return format("no 'key: SHA256:<64 lower-case hex>' line after the vehicle");
    }
    fields.key = std::string(value);
    // The empty line ends the headers; whatever follows belongs to the settings, even if it looks
    // like a header.
    if (!NextLine(rest, line) || !line.empty()) {
        return format("no empty line after the key");
    }
    // Taken whole and not judged here; it may be empty. Its contents are looked at by
    // ParseOrderSettings.
    fields.settings = std::string(rest);
    // The caller's order is touched only here, so a refused payload leaves it as it was.
    order = std::move(parsed);
    return {};
}

ParsedSettings ParseOrderSettings(const ProfileOrder& order) {
    // The stream begins after the empty line, so a line number reported for a problem counts
    // within the settings, not within the whole order.
    std::istringstream in(order.fields.settings);
    return ParseSettingsFile(in);
}

OrderSigningKey::~OrderSigningKey() {
    // OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimised
    // away.
    OPENSSL_cleanse(m_raw.data(), m_raw.size());
}

// The 32 bytes of the SHA-256 digest become 64 lower-case digits after the prefix, the form
// IsFingerprint accepts; a byte 0x0A gives "0a". An empty result means that the digest failed.
std::string KeyFingerprint(std::string_view der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(kFingerprintPrefix);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string ParseOrderPublicKeys(std::string_view pem, std::vector<OrderPublicKey>& keys) {
    // The BIO reads straight from the caller's text without copying it, so that text must stay
    // alive until the loop is done.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return OpenSslReason("out of memory");
    }
    std::vector<OrderPublicKey> found;
    // The end of the text is recognised by the last queued error, so errors left by earlier calls
    // are removed first.
    ERR_clear_error();
    for (std::size_t number = 1;; ++number) {
        // Block by block: the end of the text is a PEM "no start line"; a block that is no
        // public key, or one that does not decode, refuses the file.
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return OpenSslReason(("the key " + std::to_string(number) + " cannot be read").c_str());
        }
        // PEM_read_bio allocated all three buffers; name and data are copied so that they can be
        // freed at once, before any of the returns below.
        const std::string blockName = name;
        const std::string der(reinterpret_cast<const char*>(data),
                              static_cast<std::size_t>(length));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        // One block of another kind, such as a certificate or a private key, refuses the whole
        // text rather than being skipped.
        if (blockName != "PUBLIC KEY") {
            return "the block " + std::to_string(number) + " is a " + PrintableUtf8(blockName) +
                   ", not a PUBLIC KEY";
        }
        PkeyPtr key = KeyOfDer(der);
        if (!key) {
            return OpenSslReason(("the key " + std::to_string(number) + " cannot be read").c_str());
        }
        if (!IsEd25519(key.get())) {
            return "the key " + std::to_string(number) + " is not an Ed25519 public key";
        }
        OrderPublicKey entry;
        // The key is encoded anew instead of keeping the block's bytes, so that the fingerprint
        // rests on the same encoding as the one ParseOrderSigningKey makes from a private key.
        entry.der = PublicDer(key.get());
        entry.fingerprint = KeyFingerprint(entry.der);
        if (entry.der.empty() || entry.fingerprint.empty()) {
            return OpenSslReason(("the key " + std::to_string(number) + " cannot be read").c_str());
        }
        const bool known = std::any_of(found.begin(), found.end(), [&](const OrderPublicKey& k) {
            return k.fingerprint == entry.fingerprint;
        });
        if (!known) {
            // Tested only for a key not seen before, so repeated keys do not count toward the
            // limit.
            if (found.size() == kMaxAcceptedKeys) {
                return "more than " + std::to_string(kMaxAcceptedKeys) + " keys";
            }
            found.push_back(std::move(entry));
        }
    }
    if (found.empty()) {
        return "no PEM public key ('-----BEGIN PUBLIC KEY-----')";
    }
    // The caller's list is replaced, not extended, and only when every block was good; on failure
    // the earlier keys stay in force.
    keys = std::move(found);
    return {};
}

std::string ReadOrderPublicKeys(const std::string& path, std::vector<OrderPublicKey>& keys) {
    std::string contents;
    if (std::string failure = ReadKeyFile(path, contents); !failure.empty()) {
        return failure;
    }
    // The path is put before a parse failure, which knows nothing of files; a failure of reading
    // is passed on above as it came.
    if (std::string failure = ParseOrderPublicKeys(contents, keys); !failure.empty()) {
        return PrintableUtf8(path) + ": " + failure;
    }
    return {};
}

std::string ParseOrderSigningKey(std::string_view pem, OrderSigningKey& key) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return OpenSslReason("out of memory");
    }
    ERR_clear_error();
    // No passphrase callback: an encrypted key is refused rather than prompted for.
    PkeyPtr pkey(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!pkey) {
        return OpenSslReason("no unencrypted PEM private key");
    }
    if (!IsEd25519(pkey.get())) {
        return "not an Ed25519 private key";
    }
    std::string raw(kRawKeyBytes, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                     &length) != 1 ||
        length != kRawKeyBytes) {
        // Wiped on this path too, as a failed call may already have written part of the key.
        OPENSSL_cleanse(raw.data(), raw.size());
        return OpenSslReason("the private key cannot be read");
    }
    // The former key is wiped before its string is replaced. Up to this point key is unchanged, so
    // the failures above leave it usable.
    OPENSSL_cleanse(key.m_raw.data(), key.m_raw.size());
    key.m_raw = std::move(raw);
    // The public half is derived from the private key, so the fingerprint can be matched with
    // those of the accepted keys.
    key.m_public.der = PublicDer(pkey.get());
    key.m_public.fingerprint = KeyFingerprint(key.m_public.der);
    key.m_fingerprint = key.m_public.fingerprint;
    return {};
}

std::string ReadOrderSigningKey(const std::string& path, OrderSigningKey& key) {
    std::string contents;
    if (std::string failure = ReadKeyFile(path, contents); !failure.empty()) {
        return failure;
    }
    std::string failure = ParseOrderSigningKey(contents, key);
    // Wiped before the result is looked at, so the PEM text goes whether or not the key was good.
    OPENSSL_cleanse(contents.data(), contents.size());
    return failure.empty() ? failure : PrintableUtf8(path) + ": " + failure;
}

// Writes the lines in the order ParseProfileOrder demands but checks no value: an unsuitable field
// shows up only when the text is parsed. Each piece begins with the LF that ends the line before.
std::string MakeOrderText(const OrderFields& fields) {
    std::string text(kOrderFirstLine);
    text += "\nrollout: " + fields.rollout;
    text += "\nsequence: " + std::to_string(fields.sequence);
    text += "\nexpires: " + FormatOrderTime(fields.expires);
    text += "\nvehicle: " + fields.vehicle;
    // The line is left out when there is nothing to say, since the parser refuses an empty
    // identification.
    if (!fields.identification.empty()) {
        text += "\nidentification: " + fields.identification;
    }
    text += "\nkey: " + fields.key;
    text += "\n\n";
    text += fields.settings;
    // The signature must start on a line of its own, so missing the last LF is made good here.
    // With empty settings the text already ends in the empty line and nothing is added.
    if (!fields.settings.empty() && fields.settings.back() != '\n') {
        text += '\n';
    }
    return text;
}

std::string SignOrder(std::string_view unsignedText, const OrderSigningKey& key,
                      std::string& signedText) {
    // ParseOrderSigningKey stores exactly 32 bytes, so any other length means that no key was
    // loaded.
    if (key.m_raw.size() != kRawKeyBytes) {
        return "no signing key";
    }
    PkeyPtr pkey(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.m_raw.data()),
        key.m_raw.size()));
    MdCtxPtr context(EVP_MD_CTX_new());
    // No digest is named in the init call: Ed25519 does its own hashing, and OpenSSL wants a null
    // digest and the whole message in a single call.
    if (!pkey || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return OpenSslReason("cannot sign");
    }
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(unsignedText.data()),
                       unsignedText.size()) != 1 ||
        length != kSignatureBytes) {
        return OpenSslReason("cannot sign");
    }
    signedText = std::string(unsignedText);
    // No LF is put before the prefix, so unsignedText must end with one, as the result of
    // MakeOrderText does. The signature covers that LF but not the line added here.
    signedText += kSignaturePrefix;
    signedText += Base64(signature);
    signedText += '\n';
    return {};
}

OrderRefusal CheckOrderSignature(const ProfileOrder& order,
                                 const std::vector<OrderPublicKey>& accepted) {
    // The key line of the order only selects among the accepted keys; it can never bring in a new
    // one. The fingerprint is matched as text.
    const auto key = std::find_if(accepted.begin(), accepted.end(), [&](const OrderPublicKey& k) {
        return k.fingerprint == order.fields.key;
    });
    if (key == accepted.end()) {
        return Refuse(OrderCode::Signature,
                      "signed by " + order.fields.key + ", not an accepted key");
    }
    PkeyPtr pkey = KeyOfDer(key->der);
    MdCtxPtr context(EVP_MD_CTX_new());
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return Refuse(OrderCode::Signature, OpenSslReason("the signature cannot be checked"));
    }
    const int verdict = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(order.signature.data()),
        order.signature.size(), reinterpret_cast<const unsigned char*>(order.signedText.data()),
        order.signedText.size());
    ERR_clear_error();
    // 1 is the only good verdict: 0 is a signature that does not match and a negative value an
    // error, and both are refused.
    if (verdict != 1) {
        return Refuse(OrderCode::Signature, "the signature is not valid for " + order.fields.key);
    }
    return {};
}

OrderRefusal CheckProfileOrder(std::string_view payload, const OrderContext& context,
                               ProfileOrder& order, ParsedSettings& settings, bool* repeat) {
    if (repeat) {
        *repeat = false;
    }
    // The refusal tests true when there is one. Once this step passes, order is filled and stays
    // so even if a later check refuses, so the caller must go by the returned refusal.
    if (OrderRefusal refusal = ParseProfileOrder(payload, order)) {
        return refusal;
    }
    // Stands in for a missing list of accepted keys: with none to match, every order is refused at
    // the signature.
    static const std::vector<OrderPublicKey> kNone;
    if (OrderRefusal refusal =
            CheckOrderSignature(order, context.accepted ? *context.accepted : kNone)) {
        return refusal;
    }
    const OrderFields& fields = order.fields;
    // Compared byte for byte. From here on the fields are known to come from the holder of an
    // accepted key, which is why these checks follow the signature.
    if (fields.vehicle != context.vehicle) {
        return Refuse(OrderCode::Vehicle, "the order is for '" + fields.vehicle + "', not '" +
                                              PrintableUtf8(context.vehicle) + "'");
    }
    // Must be strictly above. With 7 as the last one, 8 goes on, 7 is refused with repeat set to
    // true and 6 is refused with it false. The last sequence is only read here; recording a new
    // one is left to the caller.
    if (fields.sequence <= context.lastSequence) {
        if (repeat) {
            *repeat = fields.sequence == context.lastSequence;
        }
        return Refuse(OrderCode::Sequence, "sequence " + std::to_string(fields.sequence) +
                                               " is not above the last one taken, " +
                                               std::to_string(context.lastSequence));
    }
    // An order is expired from the very second it names: with expires equal to now it is refused.
    if (fields.expires <= context.now) {
        return Refuse(OrderCode::Expired,
                      "the order expired at " + FormatOrderTime(fields.expires) +
                          "; the vehicle's clock says " + FormatOrderTime(context.now));
    }
    // An order without an identification is taken for any controller.
    if (!fields.identification.empty() && fields.identification != context.identification) {
        return Refuse(OrderCode::Identification, "the order is for the controller '" +
                                                     fields.identification + "', this one is '" +
                                                     PrintableUtf8(context.identification) + "'");
    }
    ParsedSettings parsed = ParseOrderSettings(order);
    // A single problem refuses all the settings, so none are applied in part. The text names the
    // first and counts the others: three problems end in "(and 2 more)".
    if (!parsed.problems.empty()) {
        const SettingsProblem& first = parsed.problems.front();
        return Refuse(OrderCode::Settings,
                      "settings line " + std::to_string(first.line) + ": " + first.text +
                          (parsed.problems.size() > 1
                               ? " (and " + std::to_string(parsed.problems.size() - 1) + " more)"
                               : std::string()));
    }
    // Reached only when every check has passed, so the caller's settings are unchanged after any
    // refusal.
    settings = std::move(parsed);
    return {};
}

}  // namespace vexlo
