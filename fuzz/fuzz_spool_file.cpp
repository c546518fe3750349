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
//    a second run takes up the same.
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

// The file a run takes up, from the fuzzer's input.
std::string FileBytes(const std::uint8_t* data, std::size_t size) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
        Check(spool.Append("fleet/car1/readings", "{\"vin\":13.8}", false, &error),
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
