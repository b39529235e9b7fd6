// Benchmarks: a compact table of figures per round, one row per round and then the least, the
// median and the largest value of every column. Each row starts with the case's id, so that a
// script can pick a case's rows out of the output with grep. A missing figure (NaN) shows as
// "-" and is left out of the summary rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> values);
// "12.35" for Fixed(12.345, 2).
std::string Fixed(double value, int digits);
// Pads a UTF-8 text with spaces to `width` characters.
std::string Pad(const std::string& text, std::size_t width);

class RoundTable {
public:
    explicit RoundTable(std::string id) : m_id(std::move(id)) {}

    // A column of figures with `digits` after the point; `group` starts a new group of
    // columns, set off by a bar.
    void Column(std::string header, int digits, bool group = false);
    // One round's figures, one per column.
    void Row(std::vector<double> figures);
    // The header, the rounds and min / median / max, to stdout.
    void Print() const;

private:
    struct Heading {
        std::string text;
        int digits;
        bool group;
    };
    void PrintRow(const std::string& label, const std::vector<std::string>& cells) const;

    std::string m_id;
    std::vector<Heading> m_columns;
    std::vector<std::vector<double>> m_rows;
};

} // namespace bench
