// Fuzzes the taking up of publish's spool file: a power cut can leave any bytes at its end, and
// a disk can damage any in the middle, and a run must still start and lose nothing whole.
//
// Input: the file's bytes as they stand when the first byte is even; when it is odd, the rest
// is a row of record bodies, each after a 2-byte length, that get their lengths and right
// CRCs here, so that the runs reach what the records say rather than stop at their checks.
// Beyond "no crash, no undefined behaviour" (the sanitizers), every
// run is checked against what publish relies on:
//  - the file is always taken up (it is never refused for what it holds);
//  - what the run holds as waiting is what the file then says is waiting, in rising numbers,
//    and the first message handed out is the first of them;
//  - a message written next is read back whole at the end, numbered above all the others, and
//    a second run takes up the same;
//  - with records of right CRCs, none hidden inside another and none numbered near the top of
//    the range, a byte changed inside one of them (not the last; the input's last byte picks
//    which) loses no message of a later record that the whole file holds as waiting, and the
//    run that takes the damaged file up holds what it then says is waiting.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "PublishSpool.h"

namespace {

using vexlo::PublishSpool;
using vexlo::fuzz::Check;

const std::string& Folder() {
    static const std::string folder = [] {
        std::string path = std::filesystem::temp_directory_path().string() + "/vexlo-fuzz-spool-" +
                           std::to_string(getpid());
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

constexpr long kLimit = 1000000;  // nothing is dropped: every message in the file counts

void CheckRising(const std::vector<PublishSpool::Message>& waiting) {
    for (std::size_t i = 1; i < waiting.size(); ++i) {
        Check(waiting[i].number > waiting[i - 1].number, "numbers rise");
    }
}

// The file a run takes up, from the fuzzer's input; starts gets where each record begins.
std::string FileBytes(const std::uint8_t* data, std::size_t size,
                      std::vector<std::size_t>* starts = nullptr) {
    if (size == 0 || data[0] % 2 == 0) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    std::string file;
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::size_t length =
            std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        const char* body = reinterpret_cast<const char*>(data + at + 2);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body), static_cast<uInt>(length)));
        if (starts != nullptr) {
            starts->push_back(file.size());
        }
        for (const std::uint32_t field : {static_cast<std::uint32_t>(length), crc}) {
            for (int i = 0; i < 4; ++i) {
                file += static_cast<char>((field >> (8 * i)) & 0xFF);
            }
        }
        file.append(body, length);
        at += 2 + length;
    }
    return file;
}

std::uint64_t Number(const std::string& file, std::size_t start) {
    std::uint64_t value = 0;
    for (int i = 8; i >= 1; --i) {
        value = (value << 8) | static_cast<unsigned char>(file[start + 8 + i]);
    }
    return value;
}

// Whether a record that checks starts anywhere but at the given starts: one hidden inside another
// record's bytes. Publish never writes such a file (its records hold JSON texts, never a record
// with its CRC), and in one a damaged record may be taken up in part, which is no later record.
bool HidesARecord(const std::string& file, const std::vector<std::size_t>& starts) {
    for (std::size_t at = 0; at + 8 < file.size(); ++at) {
        if (std::binary_search(starts.begin(), starts.end(), at)) {
            continue;
        }
        std::uint32_t length = 0;
        std::uint32_t crc = 0;
        for (int i = 3; i >= 0; --i) {
            length = (length << 8) | static_cast<unsigned char>(file[at + i]);
            crc = (crc << 8) | static_cast<unsigned char>(file[at + 4 + i]);
        }
        if (length == 0 || length > file.size() - at - 8 ||
            (file[at + 8] != 'M' && file[at + 8] != 'H')) {
            continue;
        }
        if (crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 8), length) == crc) {
            return true;
        }
    }
    return false;
}

// Whether a message record's number is one that no run reaches (2^61 and above): near the
// spool's bound, a number that follows on from a damaged record is no different from damage.
bool HasANumberNoRunReaches(const std::string& file, const std::vector<std::size_t>& starts) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
        if (end - starts[i] >= 8 + 12 && file[starts[i] + 8] == 'M' &&
            Number(file, starts[i]) >= (std::uint64_t{1} << 61)) {
            return true;
        }
    }
    return false;
}

// A byte changed inside a record in the middle: the messages of the records after it that the
// whole file holds as waiting are still there.
void CheckDamageInTheMiddle(const std::uint8_t* data, std::size_t size) {
    std::vector<std::size_t> starts;
    std::string file = FileBytes(data, size, &starts);
    if (starts.size() < 2 || HidesARecord(file, starts) || HasANumberNoRunReaches(file, starts)) {
        return;
    }
    const std::uint8_t pick = data[size - 1];
    const std::size_t damaged = pick % (starts.size() - 1);
    const std::size_t bodyStart = starts[damaged] + 8;
    const std::size_t bodySize = starts[damaged + 1] - bodyStart;
    if (bodySize == 0) {
        return;
    }
    const std::string path = PublishSpool::FileName(Folder(), "fuzz");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    const std::vector<PublishSpool::Message> whole = PublishSpool::ReadWaiting(path);
    // The numbers of the message records up to the damaged one.
    std::vector<std::uint64_t> before;
    for (std::size_t i = 0; i <= damaged; ++i) {
        const std::size_t length =
            (i + 1 < starts.size() ? starts[i + 1] : file.size()) - starts[i] - 8;
        if (length >= 12 && file[starts[i] + 8] == 'M') {
            before.push_back(Number(file, starts[i]));
        }
    }
    file[bodyStart + (pick / 2) % bodySize] ^= static_cast<char>(1 + pick % 255);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    const std::vector<PublishSpool::Message> kept = PublishSpool::ReadWaiting(path);
    for (const PublishSpool::Message& message : whole) {
        if (std::find(before.begin(), before.end(), message.number) != before.end()) {
            continue;
        }
        Check(std::any_of(kept.begin(), kept.end(),
                          [&](const PublishSpool::Message& k) {
                              return k.number == message.number && k.topic == message.topic &&
                                     k.payload == message.payload;
                          }),
              "damage in the middle loses no later message");
    }
    std::string error;
    PublishSpool spool;
    Check(spool.Open(Folder(), "fuzz", kLimit, &error), "a damaged spool is taken up");
    Check(static_cast<long>(PublishSpool::ReadWaiting(path).size()) == spool.Waiting(),
          "the run waits for what the damaged file then says");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] % 2 == 1) {
        CheckDamageInTheMiddle(data, size);
    }
    const std::string path = PublishSpool::FileName(Folder(), "fuzz");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << FileBytes(data, size);
    std::string error;
    long waiting = 0;
    {
        PublishSpool spool;
        Check(spool.Open(Folder(), "fuzz", kLimit, &error), "a spool is always taken up");
        const std::vector<PublishSpool::Message> onDisk = PublishSpool::ReadWaiting(path);
        Check(static_cast<long>(onDisk.size()) == spool.Waiting(),
              "the run waits for what the file says");
        CheckRising(onDisk);
        const std::optional<PublishSpool::Message> first = spool.Peek(&error);
        Check(first.has_value() == !onDisk.empty(), "a waiting message is handed out");
        if (first) {
            Check(first->number == onDisk.front().number && first->topic == onDisk.front().topic &&
                      first->payload == onDisk.front().payload,
                  "the first handed out is the first waiting");
        }
        Check(spool.Append("fleet/car1/readings", "{\"vin\":13.8}", false, false, &error) ==
                  PublishSpool::Kept::OnDisk,
              "a message is written");
        Check(spool.Commit(&error), "the head is written");
        const std::vector<PublishSpool::Message> after = PublishSpool::ReadWaiting(path);
        Check(after.size() == onDisk.size() + 1, "the new message is read back");
        Check(
            after.back().topic == "fleet/car1/readings" && after.back().payload == "{\"vin\":13.8}",
            "the new message is whole");
        CheckRising(after);
        waiting = spool.Waiting();
    }
    PublishSpool again;
    Check(again.Open(Folder(), "fuzz", kLimit, &error), "a spool is always taken up again");
    Check(again.Waiting() == waiting, "a second run takes up the same");
    return 0;
}
