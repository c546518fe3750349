#include "ProfileOrder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <string>

#include "ProfileTestKeys.h"

namespace vexlo {
namespace {

constexpr std::int64_t kNow = 1797638400;  // 2026-12-19T00:00:00Z

const std::vector<OrderPublicKey>& AcceptedKeys() {
    static const std::vector<OrderPublicKey> keys = [] {
        std::vector<OrderPublicKey> parsed;
        EXPECT_EQ(ParseOrderPublicKeys(std::string(test::kOperatorPublicA) + test::kOperatorPublicB,
                                       parsed),
                  "");
        return parsed;
    }();
    return keys;
}

OrderFields GoodFields() {
    OrderFields fields;
    fields.rollout = "winter-2026.1_a";
    fields.sequence = 5;
    fields.expires = kNow + 3600;
    fields.vehicle = "vexlo/car1";
    fields.identification = "VexloSim v1.0.0";
    fields.key = test::kFingerprintA;
    fields.settings = "# the winter profile\nTHUMP Timeout = 3000\nDelay before PSU startup = 4\n";
    return fields;
}

OrderContext GoodContext() {
    OrderContext context;
    context.accepted = &AcceptedKeys();
    context.vehicle = "vexlo/car1";
    context.lastSequence = 4;
    context.now = kNow;
    context.identification = "VexloSim v1.0.0";
    return context;
}

std::string Sign(const std::string& text, const char* pem = test::kOperatorKeyA) {
    OrderSigningKey key;
    EXPECT_EQ(ParseOrderSigningKey(pem, key), "");
    std::string signedText;
    EXPECT_EQ(SignOrder(text, key, signedText), "");
    return signedText;
}

std::string SignedOrder(const OrderFields& fields, const char* pem = test::kOperatorKeyA) {
    return Sign(MakeOrderText(fields), pem);
}

// Replaces the first occurrence of `from` (which must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ProfileOrderTest, SignedOrderIsTakenWithEveryField) {
    const OrderFields fields = GoodFields();
    ProfileOrder order;
    ParsedSettings settings;
    bool repeat = true;
    const OrderRefusal refusal =
        CheckProfileOrder(SignedOrder(fields), GoodContext(), order, settings, &repeat);
    ASSERT_FALSE(refusal) << refusal.reason;
    EXPECT_FALSE(repeat);
    EXPECT_EQ(order.fields.rollout, fields.rollout);
    EXPECT_EQ(order.fields.sequence, fields.sequence);
    EXPECT_EQ(order.fields.expires, fields.expires);
    EXPECT_EQ(order.fields.vehicle, fields.vehicle);
    EXPECT_EQ(order.fields.identification, fields.identification);
    EXPECT_EQ(order.fields.key, fields.key);
    EXPECT_EQ(order.fields.settings, fields.settings);
    ASSERT_EQ(settings.entries.size(), 2u);
    EXPECT_EQ(settings.entries[0].valueText, "3000");
}

// The manual's recipe: an order that openssl alone signed is taken, and this program signs the
// same text with the same bytes (Ed25519 is deterministic).
TEST(ProfileOrderTest, OrderSignedByOpensslAloneIsTaken) {
    OrderContext context = GoodContext();
    context.lastSequence = 0;
    ProfileOrder order;
    ParsedSettings settings;
    const OrderRefusal refusal =
        CheckProfileOrder(test::kOpensslSignedOrder, context, order, settings);
    ASSERT_FALSE(refusal) << refusal.reason;
    EXPECT_EQ(Sign(order.signedText), test::kOpensslSignedOrder);
}

TEST(ProfileOrderTest, RefusalsComeInTheirOrder) {
    using Edit = std::function<std::string()>;
    const auto fieldsWith = [](const std::function<void(OrderFields&)>& change) {
        return [change] {
            OrderFields fields = GoodFields();
            change(fields);
            return SignedOrder(fields);
        };
    };
    const auto textWith = [](const std::string& from, const std::string& to) {
        return [from, to] { return Sign(Replaced(MakeOrderText(GoodFields()), from, to)); };
    };
    const std::string good = SignedOrder(GoodFields());
    struct Case {
        const char* name;
        Edit payload;
        OrderCode code;
        std::function<void(OrderContext&)> context = {};
    };
    const Case cases[] = {
        {"taken", [&] { return good; }, OrderCode::None},
        {"no line end at the end", [&] { return good.substr(0, good.size() - 1); },
         OrderCode::Format},
        {"a CR", textWith("\n\n", "\r\n\n"), OrderCode::Format},
        {"a NUL", textWith("THUMP", std::string("\0THUMP", 6)), OrderCode::Format},
        {"no signature line", [] { return MakeOrderText(GoodFields()); }, OrderCode::Format},
        {"signature of 63 bytes",
         [&] {
             return Replaced(good, "signature: ", "signature: AA").substr(0, good.size() - 4) +
                    "==\n";
         },
         OrderCode::Format},
        {"signature with blanks", [&] { return Replaced(good, "signature: ", "signature:  "); },
         OrderCode::Format},
        {"another first line", textWith("vexlo-order 1", "vexlo-order 2"), OrderCode::Format},
        {"rollout with a blank", fieldsWith([](OrderFields& f) { f.rollout = "a b"; }),
         OrderCode::Format},
        {"rollout of 64", fieldsWith([](OrderFields& f) { f.rollout = std::string(64, 'r'); }),
         OrderCode::None},
        {"rollout of 65", fieldsWith([](OrderFields& f) { f.rollout = std::string(65, 'r'); }),
         OrderCode::Format},
        {"rollout empty", fieldsWith([](OrderFields& f) { f.rollout.clear(); }), OrderCode::Format},
        {"sequence 0", fieldsWith([](OrderFields& f) { f.sequence = 0; }), OrderCode::Format},
        {"sequence at the top", fieldsWith([](OrderFields& f) { f.sequence = kMaxOrderSequence; }),
         OrderCode::None},
        {"sequence past the top",
         fieldsWith([](OrderFields& f) { f.sequence = kMaxOrderSequence + 1; }), OrderCode::Format},
        {"sequence with a leading zero", textWith("sequence: 5", "sequence: 05"),
         OrderCode::Format},
        {"sequence with a sign", textWith("sequence: 5", "sequence: +5"), OrderCode::Format},
        {"expiry on no day", textWith("2026-12-19T01", "2026-02-29T01"), OrderCode::Format},
        {"expiry without Z", textWith("01:00:00Z", "01:00:00"), OrderCode::Format},
        {"vehicle with a wildcard", fieldsWith([](OrderFields& f) { f.vehicle = "vexlo/+"; }),
         OrderCode::Format},
        {"vehicle with a control character",
         fieldsWith([](OrderFields& f) { f.vehicle = "vexlo/car1\x1b"; }), OrderCode::Format},
        {"a blank at a line's end", textWith("rollout: winter-2026.1_a", "rollout: winter "),
         OrderCode::Format},
        {"no key line", textWith("key: ", "kex: "), OrderCode::Format},
        {"key in upper case", fieldsWith([](OrderFields& f) {
             for (char& c : f.key) {
                 c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
             }
         }),
         OrderCode::Format},
        {"no empty line", textWith("\n\n#", "\n#"), OrderCode::Format},
        {"headers in another order",
         textWith("rollout: winter-2026.1_a\nsequence: 5", "sequence: 5\nrollout: winter-2026.1_a"),
         OrderCode::Format},
        {"a key not accepted",
         [] { return Sign(MakeOrderText(GoodFields()), test::kOperatorKeyB); },
         OrderCode::Signature,
         [](OrderContext& c) {
             static std::vector<OrderPublicKey> onlyA(AcceptedKeys().begin(),
                                                      AcceptedKeys().begin() + 1);
             c.accepted = &onlyA;
         }},
        {"signed by B, naming A",
         [] { return Sign(MakeOrderText(GoodFields()), test::kOperatorKeyB); },
         OrderCode::Signature},
        {"a settings byte changed after signing",
         [&] { return Replaced(good, "= 3000", "= 3010"); }, OrderCode::Signature},
        {"a header changed after signing",
         [&] { return Replaced(good, "vehicle: vexlo/car1", "vehicle: vexlo/car2"); },
         OrderCode::Signature},
        {"a signature bit flipped",
         [&] {
             std::string text = good;
             // Well inside the base64, where any letter is canonical.
             text[text.size() - 20] = text[text.size() - 20] == 'A' ? 'B' : 'A';
             return text;
         },
         OrderCode::Signature},
        {"no accepted keys", [&] { return good; }, OrderCode::Signature,
         [](OrderContext& c) { c.accepted = nullptr; }},
        {"another vehicle", fieldsWith([](OrderFields& f) { f.vehicle = "vexlo/car2"; }),
         OrderCode::Vehicle},
        {"a prefix of the vehicle", fieldsWith([](OrderFields& f) { f.vehicle = "vexlo/car"; }),
         OrderCode::Vehicle},
        {"the sequence taken last", fieldsWith([](OrderFields& f) { f.sequence = 4; }),
         OrderCode::Sequence},
        {"a lower sequence", fieldsWith([](OrderFields& f) { f.sequence = 3; }),
         OrderCode::Sequence},
        {"expiring now", fieldsWith([](OrderFields& f) { f.expires = kNow; }), OrderCode::Expired},
        {"expiring a second from now", fieldsWith([](OrderFields& f) { f.expires = kNow + 1; }),
         OrderCode::None},
        {"another controller",
         fieldsWith([](OrderFields& f) { f.identification = "VexloSim v2.0.0"; }),
         OrderCode::Identification},
        {"any controller", fieldsWith([](OrderFields& f) { f.identification.clear(); }),
         OrderCode::None, [](OrderContext& c) { c.identification = "Other"; }},
        {"an unknown setting",
         fieldsWith([](OrderFields& f) { f.settings = "THUMP Timeouts = 3000\n"; }),
         OrderCode::Settings},
        {"a value load refuses",
         fieldsWith([](OrderFields& f) { f.settings = "THUMP Timeout = 3,0\n"; }),
         OrderCode::Settings},
        {"a setting twice", fieldsWith([](OrderFields& f) {
             f.settings = "THUMP Timeout = 30\nTHUMP Timeout = 40\n";
         }),
         OrderCode::Settings},
        {"no settings at all", fieldsWith([](OrderFields& f) { f.settings.clear(); }),
         OrderCode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderContext context = GoodContext();
        if (c.context) {
            c.context(context);
        }
        ProfileOrder order;
        ParsedSettings settings;
        bool repeat = false;
        const OrderRefusal refusal =
            CheckProfileOrder(c.payload(), context, order, settings, &repeat);
        EXPECT_EQ(OrderCodeName(refusal.code), std::string(OrderCodeName(c.code)))
            << refusal.reason;
        EXPECT_EQ(refusal.reason.empty(), c.code == OrderCode::None);
        EXPECT_EQ(repeat, std::string(c.name) == "the sequence taken last");
    }
}

// The bound on the payload, at it and one past it: the order is padded with comment lines.
TEST(ProfileOrderTest, SizeBound) {
    const auto orderOf = [](std::size_t total) {
        OrderFields fields = GoodFields();
        std::size_t missing = total - SignedOrder(fields).size();
        while (missing > 0) {
            const std::size_t line = std::min<std::size_t>(missing, 1000);
            fields.settings += "#" + std::string(line - 2, 'x') + "\n";
            missing -= line;
        }
        return SignedOrder(fields);
    };
    for (std::size_t total : {kMaxOrderBytes, kMaxOrderBytes + 1}) {
        SCOPED_TRACE(total);
        const std::string payload = orderOf(total);
        ASSERT_EQ(payload.size(), total);
        ProfileOrder order;
        ParsedSettings settings;
        const OrderRefusal refusal = CheckProfileOrder(payload, GoodContext(), order, settings);
        EXPECT_EQ(refusal.code, total == kMaxOrderBytes ? OrderCode::None : OrderCode::Size)
            << refusal.reason;
    }
}

std::string NewPublicKeyPem(const char* type) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

TEST(ProfileOrderTest, PublicKeyFiles) {
    std::string sixteen;
    for (std::size_t i = 0; i < kMaxAcceptedKeys; ++i) {
        sixteen += NewPublicKeyPem("ED25519");
    }
    struct Case {
        const char* name;
        std::string pem;
        std::size_t keys;  // 0: refused
    };
    const std::string a = test::kOperatorPublicA;
    const std::string b = test::kOperatorPublicB;
    const Case cases[] = {
        {"one key", a, 1},
        {"two keys with words around them", "operator 1\n" + a + "operator 2\n" + b + "end\n", 2},
        {"the same key twice", a + a, 1},
        {"sixteen keys", sixteen, kMaxAcceptedKeys},
        {"seventeen keys", sixteen + a, 0},
        {"a P-256 key among them", a + test::kEcPublic, 0},
        {"a private key", test::kOperatorKeyA, 0},
        {"no key", "nothing here\n", 0},
        {"empty", "", 0},
        {"a damaged key", Replaced(a, "MCow", "MCox"), 0},
        {"a key cut short", a.substr(0, a.size() - 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OrderPublicKey> keys;
        const std::string failure = ParseOrderPublicKeys(c.pem, keys);
        EXPECT_EQ(failure.empty(), c.keys != 0) << failure;
        EXPECT_EQ(keys.size(), c.keys);
    }
}

TEST(ProfileOrderTest, FingerprintIsTheSha256OfTheDer) {
    std::vector<OrderPublicKey> keys;
    ASSERT_EQ(ParseOrderPublicKeys(test::kOperatorPublicA, keys), "");
    EXPECT_EQ(keys.front().fingerprint, test::kFingerprintA);
    OrderSigningKey key;
    ASSERT_EQ(ParseOrderSigningKey(test::kOperatorKeyA, key), "");
    EXPECT_EQ(key.Fingerprint(), test::kFingerprintA);
    EXPECT_EQ(key.Public().der, keys.front().der);
}

TEST(ProfileOrderTest, SigningKeys) {
    struct Case {
        const char* name;
        std::string pem;
        bool taken;
    };
    const Case cases[] = {
        {"an Ed25519 key", test::kOperatorKeyA, true},
        {"a public key", test::kOperatorPublicA, false},
        {"garbage", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderSigningKey key;
        EXPECT_EQ(ParseOrderSigningKey(c.pem, key).empty(), c.taken);
        std::string signedText;
        EXPECT_EQ(SignOrder("text\n", key, signedText).empty(), c.taken);
    }
}

TEST(ProfileOrderTest, OrderTimes) {
    struct Case {
        const char* text;
        bool valid;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},          {"2026-12-19T00:00:00Z", true, kNow},
        {"2028-02-29T23:59:59Z", true, 1835481599}, {"2100-03-01T00:00:00Z", true, 4107542400},
        {"2027-02-29T00:00:00Z", false, 0},         {"2100-02-29T00:00:00Z", false, 0},
        {"2026-13-01T00:00:00Z", false, 0},         {"2026-00-10T00:00:00Z", false, 0},
        {"2026-04-31T00:00:00Z", false, 0},         {"2026-04-30T00:00:00Z", true, 1777507200},
        {"2026-12-00T00:00:00Z", false, 0},         {"2026-12-19T24:00:00Z", false, 0},
        {"2026-12-19T23:60:00Z", false, 0},         {"2026-12-19T23:59:60Z", false, 0},
        {"2026-12-19 00:00:00Z", false, 0},         {"2026-12-19T00:00:00+00:00", false, 0},
        {"2026-1a-19T00:00:00Z", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t seconds = -1;
        EXPECT_EQ(ParseOrderTime(c.text, seconds), c.valid);
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds);
            EXPECT_EQ(FormatOrderTime(seconds), c.text);
        }
    }
}

}  // namespace
}  // namespace vexlo
