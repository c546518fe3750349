// Tabular output in the four formats vexlo writes: an aligned table for people, and
// tab-separated, CSV and JSON for programs.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

enum class OutputFormat {
    Text,  // aligned columns under a header, for a terminal
    Tsv,   // one record a line, fields separated by tabs, no header
    Csv,   // RFC 4180 fields, a header line of the keys, lines ended by LF
    Json,  // an array of objects (one object a line when streamed)
};

// "text", "tsv", "csv" or "json".
std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

struct OutputColumn {
    std::string title;  // header text of the aligned table
    std::string key;    // JSON member name and CSV header
    bool alignRight = false;
};

// All texts are UTF-8.
struct OutputTable {
    std::vector<OutputColumn> columns;
    std::vector<std::vector<std::string>> rows;
};

void WriteTable(std::ostream& out, const OutputTable& table, OutputFormat format);

// Writes a table one row at a time, for output that goes on until interrupted. The aligned
// format pads each column to the width given (or to its title, whichever is wider), since the
// rows to come are not known; JSON becomes one object a line (JSON Lines).
class TableStream {
public:
    TableStream(std::ostream& out, std::vector<OutputColumn> columns,
                std::vector<std::size_t> widths, OutputFormat format);
    void WriteRow(const std::vector<std::string>& row);
    // Marks rows that are missing (a monitor that lost its controller): an empty line, or in
    // JSON {"time": "TIME", "gap": true}.
    void WriteGap(const std::string& time);

private:
    std::ostream& m_out;
    std::vector<OutputColumn> m_columns;
    std::vector<std::size_t> m_widths;
    OutputFormat m_format;
    bool m_headerDone = false;
};

// A JSON string (nlohmann/json's escaping) of a UTF-8 text.
std::string JsonQuote(std::string_view text);
std::string CsvField(std::string_view text);

}  // namespace vexlo
