#pragma once

// What may follow the data rows of a DAT file, as both DAT readers (engine and
// solver) must take it: one table for the tests of each.

#include <cstddef>
#include <string>

// A general-layout file of one datum, electrodes at x = 0 to 3 m at z = 0 (so
// that the topography block gives the ground); its data row is line 10, and
// what follows it starts at line 11.
inline const std::string datTailsHead =
    "Tails\n1.0\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n1\n1\n0\n"
    "4 0 0 3 0 1 0 2 0 100\n";

struct DatTail {
    const char* what;
    std::string tail;     // the lines after the data row
    std::string plain;    // lines read alike: the same block without a label and a type line
    std::size_t points;   // topography points read (0: none)
    std::size_t refused;  // line of the "Invalid topography" refusal (0: read)
};

inline const DatTail datTails[] = {
    {"label, type line and block", "Topography in separate list\n2\n3\n0 1\n1.5 0.5\n3 0\n0\n0\n0\n0\n",
     "3\n0 1\n1.5 0.5\n3 0\n0\n0\n0\n0\n", 3, 0},
    {"label in capitals, type 1, text after the block", "  TOPOGRAPHY:\t\n1\n2\n0 0.5\n3 0\nend\n",
     "2\n0 0.5\n3 0\nend\n", 2, 0},
    {"label and a count of 0", "Topography in separate list\n2\n0\n0\n0\n0\n0\n", "", 0, 0},
    {"plain trailing zeros", "0\n0\n0\n0\n", "", 0, 0},
    {"nothing after the data", "", "", 0, 0},
    {"text after the zeros", "0\n0\n0\n0\nTopography in separate list\n2\n1\n0 1\n", "", 0, 0},
    {"text without the word after the data", "Electrode positions in separate list\n2\n2\n0 1\n3 0\n", "", 0, 0},
    {"text with a digit after the data", "Topography 2\n2\n2\n0 1\n3 0\n", "", 0, 0},
    {"label at the end of the file", "Topography in separate list\n", "", 0, 11},
    {"label and a type line that is no number", "Topography in separate list\ntwo\n2\n0 1\n3 0\n", "", 0, 12},
    {"label, type line and the end of the file", "Topography in separate list\n2\n", "", 0, 12},
    {"label and a count that is no number", "Topography in separate list\n2\nmany\n0 1\n", "", 0, 13},
    {"label and points past the end", "Topography in separate list\n2\n61\n0 175\n3 172.9\n", "", 0, 13},
    {"label and a point without z", "Topography in separate list\n2\n2\n0 1\n3\n", "", 0, 15},
    // A type line without a label is taken for the count, and its count for
    // the first point.
    {"type line without a label", "2\n61\n0 175\n3 172.9\n", "", 0, 12},
};
