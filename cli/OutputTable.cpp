/*
 * Lays out rows of text cells as aligned text, TSV, CSV or JSON. WriteTable has the whole table at
 * hand, so it measures the cells before it writes a text line; TableStream gets one row at a time
 * and relies on widths given when it is made. Both go through the same helpers, which keeps a
 * row's layout the same either way. JSON differs in its frame: WriteTable writes one array,
 * TableStream an object per line.
 */
#include "OutputTable.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "TextEncoding.h"

namespace vexlo {

namespace {

constexpr std::string_view kColumnGap = "  ";

// Width is what Utf8Width counts, not bytes. In a column of 6, "COM3" gets 2 blanks; a text wider
// than the column gets none and is not cut, so it pushes the rest of its line to the right. The
// comparison comes first because the unsigned subtraction would wrap.
void WritePadded(std::ostream& out, const std::string& text, std::size_t width, bool alignRight,
                 bool last) {
    const std::size_t used = Utf8Width(text);
    const std::string pad(width > used ? width - used : 0, ' ');
    if (alignRight) {
        out << pad << text;
    } else {
        out << text;
        if (!last) {
            out << pad;  // no trailing blanks at the end of a line
        }
    }
}

// The columns drive the loop: a missing cell prints as blank, a surplus one is ignored. The widths
// must hold an entry for each column.
void WriteAlignedLine(std::ostream& out, const std::vector<OutputColumn>& columns,
                      const std::vector<std::string>& cells,
                      const std::vector<std::size_t>& widths) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            out << kColumnGap;
        }
        const std::string& cell = i < cells.size() ? cells[i] : std::string();
        WritePadded(out, cell, widths[i], columns[i].alignRight, i + 1 == columns.size());
    }
    out << '\n';
}

std::vector<std::string> Titles(const std::vector<OutputColumn>& columns) {
    std::vector<std::string> titles;
    for (const OutputColumn& column : columns) {
        titles.push_back(column.title);
    }
    return titles;
}

// A CSV header names the columns by their keys, which programs can rely on.
std::vector<std::string> Keys(const std::vector<OutputColumn>& columns) {
    std::vector<std::string> keys;
    for (const OutputColumn& column : columns) {
        keys.push_back(column.key);
    }
    return keys;
}

// Goes by the cells, not the columns, so a short row gives fewer fields here, where the text and
// JSON layouts fill the gap with an empty value.
void WriteSeparated(std::ostream& out, const std::vector<std::string>& cells, char separator,
                    bool csv) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out << separator;
        }
        out << (csv ? CsvField(cells[i]) : cells[i]);
    }
    out << '\n';
}

// {"key": "value", ...} on one line: nlohmann/json writes the texts, in the layout this
// program has always written (a blank after ':' and ','), which its readers may rely on.
void WriteJsonObject(std::ostream& out, const std::vector<OutputColumn>& columns,
                     const std::vector<std::string>& cells) {
    out << '{';
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            out << ", ";
        }
        out << JsonQuote(columns[i].key) << ": " << JsonQuote(i < cells.size() ? cells[i] : "");
    }
    out << '}';
}

}  // namespace

// The match is exact and case-sensitive; other text, the empty one included, gives nullopt.
std::optional<OutputFormat> ParseOutputFormat(std::string_view text) {
    if (text == "text") {
        return OutputFormat::Text;
    }
    if (text == "tsv") {
        return OutputFormat::Tsv;
    }
    if (text == "csv") {
        return OutputFormat::Csv;
    }
    if (text == "json") {
        return OutputFormat::Json;
    }
    return std::nullopt;
}

std::string JsonQuote(std::string_view text) {
    // The texts are UTF-8 already; a byte that is none is replaced rather than thrown at.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CsvField(std::string_view text) {
    // Blanks at either end are quoted too, since some readers trim them. The empty check must come
    // before front() and back(), which are undefined on an empty view.
    const bool needsQuotes = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                             (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!needsQuotes) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        // A quote inside is doubled: say "hi" becomes "say ""hi""".
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

void WriteTable(std::ostream& out, const OutputTable& table, OutputFormat format) {
    switch (format) {
    case OutputFormat::Text: {
        std::vector<std::size_t> widths;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            // Starting from the title keeps the header aligned even when every cell is shorter or
            // there are no rows.
            std::size_t width = Utf8Width(table.columns[i].title);
            for (const auto& row : table.rows) {
                if (i < row.size()) {
                    width = std::max(width, Utf8Width(row[i]));
                }
            }
            widths.push_back(width);
        }
        WriteAlignedLine(out, table.columns, Titles(table.columns), widths);
        for (const auto& row : table.rows) {
            WriteAlignedLine(out, table.columns, row, widths);
        }
        break;
    }
    case OutputFormat::Tsv:
        for (const auto& row : table.rows) {
            WriteSeparated(out, row, '\t', false);
        }
        break;
    case OutputFormat::Csv:
        WriteSeparated(out, Keys(table.columns), ',', true);
        for (const auto& row : table.rows) {
            WriteSeparated(out, row, ',', true);
        }
        break;
    case OutputFormat::Json:
        // No rows give "[]"; otherwise each object has its own indented line, with the comma
        // ending the line before it.
        out << '[';
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            out << (r == 0 ? "\n  " : ",\n  ");
            WriteJsonObject(out, table.columns, table.rows[r]);
        }
        out << (table.rows.empty() ? "]\n" : "\n]\n");
        break;
    }
}

TableStream::TableStream(std::ostream& out, std::vector<OutputColumn> columns,
                         std::vector<std::size_t> widths, OutputFormat format)
    : m_out(out), m_columns(std::move(columns)), m_widths(std::move(widths)), m_format(format) {
    // Works on the members, as the parameters have been moved from. Surplus widths are dropped and
    // missing ones start at 0, then each is raised to its title's width: 4 under "UNCHANGED"
    // becomes 9.
    m_widths.resize(m_columns.size(), 0);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        m_widths[i] = std::max(m_widths[i], Utf8Width(m_columns[i].title));
    }
}

void TableStream::WriteRow(const std::vector<std::string>& row) {
    // The header waits for the first row, so a stream that gets no rows writes none.
    if (!m_headerDone) {
        m_headerDone = true;
        if (m_format == OutputFormat::Text) {
            WriteAlignedLine(m_out, m_columns, Titles(m_columns), m_widths);
        } else if (m_format == OutputFormat::Csv) {
            WriteSeparated(m_out, Keys(m_columns), ',', true);
        }
    }
    switch (m_format) {
    case OutputFormat::Text:
        WriteAlignedLine(m_out, m_columns, row, m_widths);
        break;
    case OutputFormat::Tsv:
        WriteSeparated(m_out, row, '\t', false);
        break;
    case OutputFormat::Csv:
        WriteSeparated(m_out, row, ',', true);
        break;
    case OutputFormat::Json:
        WriteJsonObject(m_out, m_columns, row);
        m_out << '\n';
        break;
    }
    m_out.flush();  // a monitor's reader wants each line as it comes
}

// Only JSON carries the time; the other formats mark the gap with an empty line. The header flag
// is left alone, so a later first row still writes its header.
void TableStream::WriteGap(const std::string& time) {
    if (m_format == OutputFormat::Json) {
        m_out << "{\"time\": " << JsonQuote(time) << ", \"gap\": true}";
    }
    m_out << '\n';
    m_out.flush();
}

}  // namespace vexlo
