// Cells of one CSV line (RFC 4180 quoting: a quoted cell may hold commas
// and doubled quotes), for the files the program reads from outside.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// None when a quote is left open or the line has more than `maxCells` cells.
std::optional<std::vector<std::string>> CsvCells(std::string_view line, std::size_t maxCells = 64);
