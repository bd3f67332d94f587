#pragma once

// KPR headers with keys no KPR header has, and with an empty Data Pattern, as
// both KPR readers (engine and solver) must take them: one table for the
// tests of each.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A file of one Wenner datum (C1, C2, P1, P2 = electrodes 1, 4, 2, 3 of four
// at x = 0 to 3 m) of 100 ohm-m with an error of 5 ohm-m, its header lines
// edited: each pair's first text replaced by its second.
inline std::string kprHeaderCaseFile(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string header =
        "Survey Type: DCR2D\nProfile Name: L\nArray Type: wenner\nElectrode Spacing: 1.0\nNumber of Data: 1\n"
        "Number of Electrode: 4\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\n"
        "Position Type: true horizon\nData Pattern: EC1 EC2 EP1 EP2 RHO ERR\n";
    for (const auto& [from, to] : edits) header.replace(header.find(from), from.size(), to);
    return header + "\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n1 4 2 3 100 5\n";
}

struct KprHeaderCase {
    const char* what;
    std::string text;
    const char* refusal;  // the refusal's fixed text (nullptr: the file is read)
    std::size_t line;     // the line the refusal names
};

inline const KprHeaderCase kprHeaderCases[] = {
    {"an unknown key first", kprHeaderCaseFile({{"Survey Type", "Instrument: SAS 4000\nSurvey Type"}}), nullptr, 0},
    // Twelve key lines: the Data Pattern stands on line 12.
    {"an unknown key among the known ones", kprHeaderCaseFile({{"Array Type", "Operator: J. S.\nArray Type"}}), nullptr,
     0},
    {"unknown keys last, one with colons in its value",
     kprHeaderCaseFile({{"RHO ERR\n", "RHO ERR\nDate: 2021-03-04 10:15\nRemark:\n"}}), nullptr, 0},
    {"an unknown key in place of a known one", kprHeaderCaseFile({{"Number of Data: 1", "Number of Datum: 1"}}),
     "Incomplete KPR header", 5},
    {"an empty Data Pattern", kprHeaderCaseFile({{" EC1 EC2 EP1 EP2 RHO ERR", ""}}), "Missing KPR ec1", 11},
    {"a blank Data Pattern", kprHeaderCaseFile({{" EC1 EC2 EP1 EP2 RHO ERR", " \t "}}), "Missing KPR ec1", 11},
    {"an empty Data Pattern after an unknown key",
     kprHeaderCaseFile({{"Survey Type", "Instrument: SAS 4000\nSurvey Type"}, {" EC1 EC2 EP1 EP2 RHO ERR", ""}}),
     "Missing KPR ec1", 12},
};
