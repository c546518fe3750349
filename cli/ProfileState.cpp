/*
 * Keeps the state of profile orders in one folder: a versioned JSON record and, beside it, the
 * saved settings as plain text. Load makes the folder, so it comes before the saves, and it fills
 * the caller's record only once every field has been read. Save writes the keys that Load
 * requires, so the two change together. Failures travel as strings, empty on success. RollWriteDay
 * changes the record in memory alone; Save makes that last.
 */
#include "ProfileState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "FilePath.h"
#include "ParamLookup.h"
#include "PublishSystem.h"
#include "SafeFileWriter.h"

namespace vexlo {

namespace {

constexpr const char* kRecordFile = "state.json";
constexpr const char* kSavedFile = "saved-settings.txt";
// The record holds forty settings at most, the saved settings a dump: both are small. A file
// past this is not ours.
constexpr std::size_t kMaxStateFileBytes = 256 * 1024;
constexpr int kStallMs = 2000;
constexpr int kRecordVersion = 1;

struct StageName {
    ProfileStage stage;
    const char* name;
};
// Save writes these names and Load looks them up, so they belong to the file format: after a
// renaming, an older record fails as an unknown stage. A stage added to the enum needs its entry
// here, or ProfileStageName calls it "idle" and the next Load believes it.
constexpr StageName kStageNames[] = {
    {ProfileStage::Idle, "idle"},
    {ProfileStage::Writing, "writing"},
    {ProfileStage::Reverting, "reverting"},
    {ProfileStage::Reporting, "reporting"},
};

std::optional<ProfileStage> StageOf(const std::string& name) {
    for (const StageName& entry : kStageNames) {
        if (name == entry.name) {
            return entry.stage;
        }
    }
    return std::nullopt;
}

bool IsRowIndex(int rowIndex) {
    const std::vector<int>& rows = ListedRowIndexes();
    return std::find(rows.begin(), rows.end(), rowIndex) != rows.end();
}

}  // namespace

const char* ProfileStageName(ProfileStage stage) {
    for (const StageName& entry : kStageNames) {
        if (entry.stage == stage) {
            return entry.name;
        }
    }
    return "idle";
}

std::string UtcDay() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// A differing day clears the counts even when it is earlier, as after a clock set back. With
// "2026-12-18" and a count of 3, the same day keeps the 3 and "2026-12-19" empties the map.
void RollWriteDay(ProfileRecord& record, const std::string& day) {
    if (record.day != day) {
        record.day = day;
        record.writesToday.clear();
    }
}

ProfileStore::ProfileStore(std::string folder) : m_folder(std::move(folder)) {}

std::string ProfileStore::Load(ProfileRecord& record) const {
    std::string error;
    if (!MakeFolders(m_folder, &error)) {
        return error;
    }
    const std::string path = JoinPath(m_folder, kRecordFile);
    std::error_code missing;
    // False means either that the file is missing or that its state could not be learned; only the
    // second sets the error code. A fresh record starts at last sequence 0, so it must not stand
    // in for one that is there but out of reach.
    if (!std::filesystem::exists(FilePath(path), missing)) {
        if (!missing) {
            record = ProfileRecord{};
            return {};
        }
        return path + ": " + missing.message();
    }
    std::string text;
    if (std::string failure = ReadFileBounded(path, kMaxStateFileBytes, kStallMs, &text);
        !failure.empty()) {
        return failure;
    }
    ProfileRecord loaded;
    // Text that is not JSON, a missing key and a value of the wrong type all throw in here and end
    // as "damaged"; the version, stage and row checks return their own words.
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        if (json.at("version").get<int>() != kRecordVersion) {
            return path + ": a record of another version";
        }
        loaded.lastSequence = json.at("last_sequence").get<std::uint64_t>();
        const std::optional<ProfileStage> stage = StageOf(json.at("stage").get<std::string>());
        if (!stage) {
            return path + ": an unknown stage";
        }
        loaded.stage = *stage;
        loaded.rollout = json.at("rollout").get<std::string>();
        loaded.sequence = json.at("sequence").get<std::uint64_t>();
        loaded.code = json.at("code").get<std::string>();
        loaded.reason = json.at("reason").get<std::string>();
        for (const nlohmann::json& row : json.at("rows")) {
            ProfileRow entry;
            entry.rowIndex = row.at("row").get<int>();
            if (!IsRowIndex(entry.rowIndex)) {
                return path + ": a row that is no listed parameter";
            }
            entry.before = row.at("before").get<unsigned>();
            entry.asked = row.at("asked").get<unsigned>();
            // Save leaves this key out while there is no answer to a write, so its absence stays
            // distinct from a stored 0.
            if (row.contains("stored")) {
                entry.stored = row.at("stored").get<unsigned>();
            }
            entry.outcome = row.at("outcome").get<std::string>();
            loaded.rows.push_back(entry);
        }
        loaded.result = json.at("result").get<std::string>();
        loaded.day = json.at("day").get<std::string>();
        for (const auto& [name, count] : json.at("writes_today").items()) {
            loaded.writesToday[name] = count.get<long>();
        }
    } catch (const nlohmann::json::exception& failure) {
        return path + ": damaged (" + failure.what() + ")";
    }
    record = std::move(loaded);
    return {};
}

std::string ProfileStore::Save(const ProfileRecord& record) const {
    nlohmann::json rows = nlohmann::json::array();
    for (const ProfileRow& row : record.rows) {
        nlohmann::json entry = {{"row", row.rowIndex},
                                {"before", row.before},
                                {"asked", row.asked},
                                {"outcome", row.outcome}};
        if (row.stored) {
            entry["stored"] = *row.stored;
        }
        rows.push_back(entry);
    }
    nlohmann::json writes = nlohmann::json::object();
    for (const auto& [name, count] : record.writesToday) {
        writes[name] = count;
    }
    const nlohmann::json json = {
        {"version", kRecordVersion},
        {"last_sequence", record.lastSequence},
        {"stage", ProfileStageName(record.stage)},
        {"rollout", record.rollout},
        {"sequence", record.sequence},
        {"code", record.code},
        {"reason", record.reason},
        {"rows", rows},
        {"result", record.result},
        {"day", record.day},
        {"writes_today", writes},
    };
    // By default dump throws on a string that is not valid UTF-8. With replace it writes U+FFFD
    // instead, so that such bytes in a reason cannot keep the record from being saved.
    return WriteFileSafely(
        JoinPath(m_folder, kRecordFile),
        json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string ProfileStore::SaveSettings(const std::string& dumpText) const {
    return WriteFileSafely(JoinPath(m_folder, kSavedFile), dumpText);
}

std::string ProfileStore::ReadSavedSettings(std::string& dumpText) const {
    return ReadFileBounded(JoinPath(m_folder, kSavedFile), kMaxStateFileBytes, kStallMs, &dumpText);
}

}  // namespace vexlo
