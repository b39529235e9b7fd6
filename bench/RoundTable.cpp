/*
 * Collects figures row by row and prints them as aligned text. Column must be called for every
 * column before the first Row, because Row fits its figures to the columns known at that moment
 * and Print indexes each row by column. Print turns headers, rounds and summaries into cells of
 * text, and PrintRow lays all of them out by the same widths.
 */
#include "RoundTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

double Median(std::vector<double> values) {
    // NaN compares false with everything, which would break the ordering that sort needs.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // For 1, 2, 3 and 10 the median is (2 + 3) / 2 = 2.5.
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string Fixed(double value, int digits) {
    if (std::isnan(value)) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string Pad(const std::string& text, std::size_t width) {
    // Counts the bytes that do not continue a UTF-8 character: "×wget" has 6 bytes but 5
    // characters and gets two spaces at width 7. A longer text stays uncut.
    const auto characters = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    return text + std::string(width > characters ? width - characters : 0, ' ');
}

void RoundTable::Column(std::string header, int digits, bool group) {
    m_columns.push_back({std::move(header), digits, group});
}

void RoundTable::Row(std::vector<double> figures) {
    // Missing figures at the end become NaN and surplus ones are dropped.
    figures.resize(m_columns.size(), NAN);
    m_rows.push_back(std::move(figures));
}

void RoundTable::PrintRow(const std::string& label, const std::vector<std::string>& cells) const {
    std::string line = Pad(m_id + " ", 14) + Pad(label, 7);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const Heading& column = m_columns[i];
        // The width counts the header's bytes, so "×" makes a column one wider; it is the same in
        // each row, so the lines still match.
        const std::size_t width = std::max<std::size_t>(column.text.size(), 7);
        line += column.group || i == 0 ? " |" : "";
        // Right-aligned: the figures' points line up.
        const std::string padded = Pad(cells[i], width);
        // The number of spaces that Pad put behind the cell, now put in front, plus one as a
        // separator: "12.3" at width 7 gets 3 + 1.
        const std::size_t used = padded.size() - cells[i].size();
        line.append(used + 1, ' ');
        line += cells[i];
    }
    std::printf("%s\n", line.c_str());
}

void RoundTable::Print() const {
    std::vector<std::string> headers;
    for (const Heading& column : m_columns) {
        headers.push_back(column.text);
    }
    PrintRow("round", headers);
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            cells.push_back(Fixed(m_rows[r][i], m_columns[i].digits));
        }
        PrintRow(std::to_string(r + 1), cells);
    }
    // With a single round the three summary rows would only repeat it.
    if (m_rows.size() < 2) {
        return;
    }
    const auto summary = [&](const char* label, auto pick) {
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            std::vector<double> column;
            for (const auto& row : m_rows) {
                if (!std::isnan(row[i])) {
                    column.push_back(row[i]);
                }
            }
            // `pick` runs only on a column with figures, as the minimum or maximum of an empty one
            // would dereference its end.
            cells.push_back(column.empty() ? "-" : Fixed(pick(column), m_columns[i].digits));
        }
        PrintRow(label, cells);
    };
    summary("min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    summary("median", [](const std::vector<double>& v) { return Median(v); });
    summary("max",
            [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

} // namespace bench
