/*
 * Turns the settings file named by --profile into a FleetProfile in steps: open, parse, refuse on
 * problems, refuse when no setting is named. A failed step ends the call with what Report returns,
 * and profile is assigned only past the last one, so a refused file leaves the caller's value as
 * it was.
 */
#include "ProfileFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "BoundedText.h"
#include "SettingsFile.h"
#include "TextRules.h"

namespace vexlo {

std::optional<int> ReadProfileFile(const CliContext& context, const std::string& nothingDone,
                                   FleetProfile& profile) {
    const std::string& path = context.line.profileFile;
    std::ifstream file;
    if (std::string problem; !OpenTextFile(path, file, &problem)) {
        return context.Report(CliError{kExitFailure, "--profile " + problem});
    }
    const ParsedSettings parsed = ParseSettingsFile(file);
    // Tested before the problems are: a read that broke off may have left a shortened text, whose
    // parse says nothing about the whole file.
    if (file.bad()) {
        return context.Report(CliError{kExitFailure, path + ": " + std::strerror(errno)});
    }
    const std::string shownPath = PrintableUtf8(path);
    for (const SettingsProblem& problem : parsed.problems) {
        context.io.err << "vexlo: " << shownPath << ':' << problem.line << ": " << problem.text
                       << '\n';
    }
    if (!parsed.problems.empty()) {
        return context.Report(
            CliError{kExitRefused, shownPath + ": " + std::to_string(parsed.problems.size()) +
                                       (parsed.problems.size() == 1 ? " error" : " errors") + "; " +
                                       nothingDone});
    }
    if (parsed.entries.empty()) {
        return context.Report(CliError{kExitRefused, shownPath + ": names no setting"});
    }
    profile = ProfileFromSettings(parsed);
    return std::nullopt;
}

}  // namespace vexlo
