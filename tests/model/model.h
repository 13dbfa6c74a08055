// A slow, plain reading of what Splicer does, written apart from the
// program: the whole run as seen with standard output not a terminal and the
// keys from a file, and the merge alone. Tests compare the program with it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct ModelEntry {
    std::string name;
    bool directory = false;  // an empty directory; bytes are then unused
    std::string bytes;       // for a link, the bytes of the file it names
    bool link = false;       // a symbolic link to a file outside the directory
    bool foreign = false;    // the link belongs to another user than the run's (and not root)
};

struct ModelCase {
    std::vector<ModelEntry> entries;  // in the order the directory yields them
    std::vector<std::string> args;    // without the program's name
    std::string keys;                 // standard input, every byte a key
};

struct ModelOutcome {
    int status = -1;
    std::string out;  // standard output: the screen's rows
    std::string err;  // standard error
    std::map<std::string, std::string> files;  // every regular file afterwards
    std::set<std::string> directories;         // every directory afterwards
    // Where a file the run creates stands among the others could change
    // what the run does (a later search of a catching-up run meets it).
    bool order_dependent = false;
    // Rare paths the run took, by name, for a comparison that must keep a
    // case of a known difference aside.
    std::set<std::string> notes;
};

// Runs the case as the program would, in a directory of its entries.
ModelOutcome model_run(const ModelCase& c);

struct ModelMerge {
    bool paired = false;         // the nodediff's first line names the nodelist's day
    std::string made;            // the new nodelist's bytes (empty when not paired)
    std::uint16_t actual_crc = 0;    // of the body as written
    std::uint16_t question_crc = 0;  // the same with bytes from 0x80 up as "?"
};

// The pairing check and merge of one nodediff with one previous nodelist
// of the given day, with no keys pressed.
ModelMerge model_merge(const std::string& old_list, const std::string& diff, int nodelist_day);

// The CRC-16 of the model, bit by bit, from crc.
std::uint16_t model_crc(const std::string& bytes, std::uint16_t crc = 0);

// A line as the merge writes it below the header: no trailing blanks, CR LF,
// bytes from 0x80 as they are; its text ends at a NUL.
std::string model_normalize(const std::string& line);

// The text with every byte from 0x80 up as "?": the second checksum's form.
std::string model_question_marks(std::string text);

// Option M's merge side: what a merge writes when a nodediff made from OLD
// for NEW is applied, and whether M makes one at all.

// NEW as a merge writes it when a nodediff makes it: its first line as it
// stands, its body (less a final 0x1A) line by line as the merge writes
// lines, and the closing 0x1A.
std::string model_merged_form(const std::string& list);

// Why option M makes no nodediff for a pair of lists, or MADE; the first
// reason in the order the program checks them.
enum class ModelMake { MADE, OLD_NO_DAY, OLD_FAILS, NEW_NO_DAY, NEW_FAILS, NEW_LONG_LINE, NOT_PROVEN };

// The verdict for OLD of day old_day and NEW of day new_day: both lists'
// first lines must name their days and both pass their own checks, NEW may
// hold no line the merge would cut, and NEW's body as a merge writes it must
// have the checksum its first line announces (in either form).
ModelMake model_make(const std::string& old_list, int old_day, const std::string& new_list, int new_day);
