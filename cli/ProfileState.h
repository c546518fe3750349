// What a vehicle that takes remote profiles keeps on disk, in a state folder beside its spool:
// the last sequence it took, the order under way with its stage, the settings saved before the
// first write, and each setting's writes today. Every file is written whole and synced before it
// takes the old one's place (WriteFileSafely), so that a power cut leaves the old state or the
// new, never a mix.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlo {

// The stages of an order on the vehicle. Each is written down before the step that leaves it,
// so that a start after a power cut or a kill knows where it stands:
//   Idle      -> Writing    the order passed every check; the present settings are saved
//   Writing   -> Reporting  every write stored what was asked
//   Writing   -> Reverting  a write failed, stored another value, or the controller went away
//                           (or the program stopped: a start that finds Writing reverts)
//   Reverting -> Reporting  every changed setting holds its saved value again (or could not)
//   Reporting -> Idle       the result is in the spool and the spool on disk
enum class ProfileStage { Idle, Writing, Reverting, Reporting };

const char* ProfileStageName(ProfileStage stage);

// One setting of the order under way, raw values as the controller holds them.
struct ProfileRow {
    int rowIndex = -1;
    unsigned before = 0;  // held before the order
    unsigned asked = 0;
    std::optional<unsigned> stored;  // what the controller answered the last write with
    std::string outcome;             // "not written", "written", "stored otherwise", ...
};

struct ProfileRecord {
    std::uint64_t lastSequence = 0;  // the last order taken (refused ones are not)
    ProfileStage stage = ProfileStage::Idle;
    std::string rollout;
    std::uint64_t sequence = 0;
    std::string code;    // why a revert runs or ran: "stored", "controller", "lost"
    std::string reason;  // its words
    std::vector<ProfileRow> rows;
    std::string result;  // Reporting: the result to publish
    // The writes of each setting (by its name) on the UTC day `day`.
    std::string day;
    std::map<std::string, long> writesToday;
};

// The folder and its files.
class ProfileStore {
public:
    explicit ProfileStore(std::string folder);

    const std::string& Folder() const { return m_folder; }
    // Makes the folder and reads the record; a missing record is a fresh one. "PATH: reason" on
    // a failure (a damaged record included: no order is taken on a guess of the last sequence).
    std::string Load(ProfileRecord& record) const;
    std::string Save(const ProfileRecord& record) const;
    // The settings saved before an order's first write, as `vexlo dump` writes them.
    std::string SaveSettings(const std::string& dumpText) const;
    std::string ReadSavedSettings(std::string& dumpText) const;

private:
    std::string m_folder;
};

// Today's UTC date, "2026-12-18".
std::string UtcDay();

// The record's counts moved to `day`: a new day starts from none.
void RollWriteDay(ProfileRecord& record, const std::string& day);

}  // namespace vexlo
