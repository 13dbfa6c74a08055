// Entry, command line, and the steps of an update run in their order.
#include "driver/run.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "args/getargs.h"
#include "console/console.h"
#include "driver/apply.h"
#include "driver/discover.h"
#include "driver/family.h"
#include "driver/make_diff.h"
#include "driver/open.h"
#include "driver/publish.h"
#include "driver/report.h"
#include "driver/unpack.h"
#include "console/keyboard.h"
#include "platform/ascii.h"
#include "platform/command.h"
#include "platform/descriptor.h"
#include "platform/status.h"

namespace {

// The run of the present step. Each step starts with a fresh one; the
// storage is fixed, so the program allocates nothing of its own.
Run run;

// The other nodediffs of the step's date that are tried in turn when its
// nodediff fails it.
Candidates candidates;

// The newest list the family's run made, or found up to date; empty when
// none.
char family_list[NAME_BUFFER_SIZE];

// The numbered nodediffs the family's run saw at its start, which the
// newest list it makes may supersede.
OldFiles seen_nodediffs;

// Copies at most eight characters of a base name, in upper case.
void set_base(char* base, const char* arg)
{
    std::size_t i = 0;
    for (; i < BASE_BUFFER_SIZE - 1 && arg[i] != '\0'; ++i)
        base[i] = ascii_upper(arg[i]);
    base[i] = '\0';
}

// Says why a search failed, naming what could not be read (the directory
// by the pattern, or a file): NOT_READ after the message, else the search's
// own answer.
Search report_search(Search s, const char* name)
{
    switch (s) {
    case Search::NOT_OPENED:
        report_could_not_open(name);
        return Search::NOT_READ;
    case Search::NOT_UNPACKED:
        report_could_not_unpack(name);
        return Search::NOT_READ;
    case Search::NOT_READ:
        report_could_not_read(name);
        return Search::NOT_READ;
    case Search::FOUND:
    case Search::NONE:
        break;
    }
    return s;
}

// Puts the newest nodelist in `found` (NONE leaves the pattern there);
// NOT_READ after a message when the directory cannot be read.
Search find_newest_nodelist(Run& r, const Options& o, char* found)
{
    return report_search(find_newest_of(r, o.nodelist_base, found), found);
}

// Chooses the newest nodelist unless one is given, and the newest nodediff
// unless one is given; FAILURE after a message.
int find_files(Run& r, const Options& o, const char* nodediff, const char* nodelist)
{
    if (nodelist != nullptr) {
        std::strcpy(r.names.nodelist, nodelist);
        r.names.nodelist_given = true;
    } else if (find_newest_nodelist(r, o, r.names.nodelist) == Search::NOT_READ) {
        return FAILURE;
    }
    std::strcpy(r.names.newest_nodelist, r.names.nodelist);
    if (nodediff != nullptr) {
        choose_nodediff(r, nodediff);
        return SUCCESS;
    }
    Search diff = report_search(find_nodediff(r, o), r.names.nodediff);
    if (diff == Search::NOT_READ)
        return FAILURE;
    if (diff == Search::NONE) {
        report_no_files(r.names.nodediff);
        return FAILURE;
    }
    return SUCCESS;
}

// Refuses an entry under the new nodelist's name without option F, and with
// F notes it for the new list to replace at the end. FAILURE after a
// message; *found tells whether there was one.
int note_existing_output(Run& r, const Options& o, bool* found)
{
    char entry[NAME_BUFFER_SIZE];
    Search there = find_output(r, entry);
    *found = there == Search::FOUND;
    if (there == Search::NOT_READ) {
        report_could_not_read(r.names.output);
        return FAILURE;
    }
    if (there == Search::NONE)
        return SUCCESS;
    if (!o.force_update) {
        report_exists(r.names.output);
        return FAILURE;
    }
    publish_note_existing(r, entry);
    return SUCCESS;
}

// Deals with an entry under the new nodelist's name. Without option F it is
// refused. With F the search for the previous nodelist passes over it, and
// the new nodelist replaces it at the end: deleting it now could leave no
// nodelist at all. FAILURE when the run cannot go on.
int handle_existing_output(Run& r, const Options& o)
{
    bool found;
    if (note_existing_output(r, o, &found) != SUCCESS)
        return FAILURE;
    if (!found || r.names.nodelist_given)
        return SUCCESS;
    if (report_search(find_nodelist(r, o, r.names.output), r.names.nodelist) == Search::NOT_READ)
        return FAILURE;
    return SUCCESS;
}

// Of several newest nodediffs of one date, takes the first that names the
// previous nodelist, in the search's order, when the one chosen does not.
// FAILURE after a message when a search fails.
int take_pairing_nodediff(Run& r, const Options& o)
{
    Candidates others;
    char failed[NAME_BUFFER_SIZE];
    if (names_list_file(r, r.names.nodediff, r.names.nodelist))
        return SUCCESS;
    if (report_search(find_candidates(r, o, r.names.nodediff, r.names.nodelist, &others, failed), failed) ==
        Search::NOT_READ)
        return FAILURE;
    for (int i = 0; i < others.count; ++i)
        if (names_list_file(r, others.names[i], r.names.nodelist)) {
            std::strcpy(r.names.output, o.nodelist_base);
            std::strcat(r.names.output, ".");
            choose_nodediff(r, others.names[i]);
            break;
        }
    return SUCCESS;
}

// Notes the nodediffs that may stand in for the step's when it fails it;
// FAILURE after a message when the search fails.
int note_candidates(Run& r, const Options& o)
{
    char failed[NAME_BUFFER_SIZE];
    Search found = find_candidates(r, o, r.names.nodediff, r.names.nodelist, &candidates, failed);
    r.last_candidate = candidates.count == 0;
    return report_search(found, failed) == Search::NOT_READ ? FAILURE : SUCCESS;
}

// The pairing check; after a mismatch, says so when a run with C would get
// further.
int check_files_pair(Run& r, const Options& o)
{
    if (check_pairing(r) == SUCCESS)
        return SUCCESS;
    bool mismatch = !r.diff_file.failed && !r.old_list.failed;
    if (mismatch && !o.catch_up && would_catch_up(r, o))
        report_catch_up_hint();
    return FAILURE;
}

// A nodediff the run has dealt with itself is not swept again.
void forget_seen(const char* name)
{
    for (int i = 0; i < seen_nodediffs.count; ++i)
        if (std::strcmp(seen_nodediffs.seen[i].name, name) == 0)
            seen_nodediffs.seen[i] = seen_nodediffs.seen[--seen_nodediffs.count];
}

// The last list the family's run made and named, for option X; empty
// while there is none.
char made_list[NAME_BUFFER_SIZE];

// Ends a run that made (or meant to make) a new list: names or drops it,
// and after a success removes the old files unless they are to be kept.
int finish_run(Run& r, const Options& o, Merge end)
{
    int result = publish_finish(r, end);
    if (result == SUCCESS)
        std::strcpy(family_list, r.names.output);
    if (result == SUCCESS)
        std::strcpy(made_list, r.names.output);
    if (result == SUCCESS && !o.keep_files) {
        publish_clean_up(r);
        forget_seen(r.names.nodediff);
    }
    if (result == SUCCESS && o.keep_files) {
        report_kept(r.names.nodelist);
        if (r.found.read_nodediff)
            report_kept(r.names.nodediff);
    }
    return result;
}

// One update run, its steps in order: find the files, refuse or note an
// existing new list, open the inputs, check their pairing, create the new
// list, name the three files, merge, close the inputs, then publish and
// clean up. Takes `nodediff` and `nodelist` when given instead of the
// newest (no search, not even option F's, then chooses another nodelist).
// Returns the exit status.
int update_run(Run& r, const Options& o, const char* nodediff = nullptr, const char* nodelist = nullptr,
               bool retrying = false)
{
    Merge end = Merge::FAILED;
    if (!retrying)
        candidates.count = 0;
    if (find_files(r, o, nodediff, nodelist) == SUCCESS && handle_existing_output(r, o) == SUCCESS) {
        bool chosen = retrying || std::strchr(r.names.nodelist, '*') != nullptr ||
                      ((nodediff != nullptr || take_pairing_nodediff(r, o) == SUCCESS) &&
                       note_candidates(r, o) == SUCCESS);
        if (chosen && o.quiet && !r.last_candidate)
            report_hush_failures_of(r.names.nodediff);
        if (chosen && open_inputs(r) == SUCCESS && check_files_pair(r, o) == SUCCESS &&
            publish_create(r, o) == SUCCESS) {
            report_merge_files(r.names.nodelist, r.names.nodediff, r.names.output);
            end = apply_nodediff(r);
        }
    }
    stream_close(&r.old_list);
    stream_close(&r.diff_file);
    int result = finish_run(r, o, end);
    report_hush_failures_of(nullptr);
    return result;
}

// One step: the update run, and when its nodediff fails it (it cannot be
// read, or the merge goes wrong), the other nodediffs of its date that name
// the same nodelist, each once, in turn, with an empty line before each.
int update_step(const Options& o, bool locked, const char* nodediff = nullptr, const char* nodelist = nullptr)
{
    int result = update_run(run, o, nodediff, nodelist);
    const Candidates left = candidates;
    char list[NAME_BUFFER_SIZE];
    std::strcpy(list, run.names.nodelist);
    for (int i = 0; result != SUCCESS && run.retry && !run.stopped && i < left.count; ++i) {
        report_next_run();
        run = Run(o, locked);
        run.last_candidate = i == left.count - 1;
        result = update_run(run, o, left.names[i], list, true);
    }
    return result;
}

// The catching-up step that unpacks the packed newest nodelist `packed` as
// BASE.ddd, named after its member, byte for byte, keeping it only when it
// passes its own check. After that success (unless K) the packed file,
// every other numbered nodelist older than the new one and every numbered
// nodediff of the new list's day or older go. Returns the status.
int unpack_run(Run& r, const Options& o, const char* packed)
{
    choose_packed_nodelist(r, packed);
    OldFiles old;
    char pattern[NAME_BUFFER_SIZE];
    Merge end = Merge::FAILED;
    bool existing;
    if (report_search(find_superseded_files(r, o, &old, pattern), pattern) == Search::NOT_READ) {
        // said
    } else if (note_existing_output(r, o, &existing) == SUCCESS && open_packed_nodelist(r) == SUCCESS &&
               publish_create(r, o) == SUCCESS) {
        report_unpack_files(r.names.nodelist, r.names.output);
        end = copy_member(r);
    }
    stream_close(&r.old_list);
    int result = finish_run(r, o, end);
    for (int i = 0; result == SUCCESS && i < old.count; ++i)
        if (o.keep_files) {
            report_kept(old.seen[i].name);
        } else {
            publish_remove(old.seen[i].name, old.seen[i].id);
            forget_seen(old.seen[i].name);
        }
    return result;
}

// Finds the nodediff a catching-up step applies to `base`, as
// find_waiting_nodediff; NOT_READ after a message when a search failed.
Search find_next_nodediff(Run& r, const Options& o, const char* base, char* waiting)
{
    return report_search(find_waiting_nodediff(r, o, base, waiting), waiting);
}

// FOUND when a nodediff of the family is newer than the nodelist `list`;
// the newest is then in `newer`. NOT_READ after a message. `files_only`:
// entries that are no files (a directory, a FIFO) are passed over.
Search find_newer_nodediff(Run& r, const Options& o, const char* list, char* newer, bool files_only = false)
{
    Search newest = report_search(
        find_newest_kept(&r.looks, o.nodediff_base, newer,
                         [files_only](const char*, const FamilyFile& f) { return !files_only || f.regular; }),
        newer);
    if (newest == Search::FOUND && !replaces_choice(&r.looks, newer, list))
        return Search::NONE;
    return newest;
}

// With C and F, a newest nodelist that fails its own check is passed over:
// puts in `base` the newest older one that passes; FAILURE when none does
// or one cannot be checked.
int find_sound_nodelist(Run& r, const Options& o, char* base)
{
    // Each turn takes an older list; the bound only guards the year's turn.
    constexpr int MOST_LISTS = 64;
    for (int i = 0; i < MOST_LISTS; ++i) {
        char older[NAME_BUFFER_SIZE];
        if (find_older_nodelist(r, o, base, older) != Search::FOUND)
            return FAILURE;
        std::strcpy(base, older);
        OwnVerdict v;
        if (check_nodelist(r, base, &v) != SUCCESS)
            return FAILURE;
        if (v.passes)
            return SUCCESS;
    }
    return FAILURE;
}

// The longest a year of day numbers runs.
constexpr int DAYS_IN_YEAR = 366;

// How many days forward `to` is from `from`, taken as newer: across the
// turn of the year when it is the smaller.
int days_forward(std::int16_t from, std::int16_t to)
{
    return to > from ? to - from : to - from + DAYS_IN_YEAR;
}

// Repeats the update run from `base` with each nodediff that names the list
// the run before made; an empty line separates the runs, and the first
// failure ends the chain. `waiting` holds the first step's nodediff, found
// by the present run's searches, or none when a step (the unpacking) is
// done already. Each turn applies its nodediff, then starts a fresh run
// that searches for the next and applies it.
int run_chain(const Options& o, bool locked, char* base, char* waiting)
{
    // The days the chain has moved on, with the step about to be made.
    int span = waiting[0] != '\0' ? days_forward(family_day(&run.looks, base), family_day(&run.looks, waiting)) : 0;
    for (;;) {
        if (waiting[0] != '\0') {
            int result = update_step(o, locked, waiting, base);
            if (result != SUCCESS)
                return result;
            std::strcpy(base, run.names.output);
        }
        run = Run(o, locked);
        Search next = find_next_nodediff(run, o, base, waiting);
        if (next == Search::NOT_READ)
            return FAILURE;
        // Every step moves forward, so a chain that has come round a whole
        // year (nodediffs kept, and lists remade with F) would go round
        // again for ever: it ends there instead.
        if (next == Search::FOUND)
            span += days_forward(family_day(&run.looks, base), family_day(&run.looks, waiting));
        if (next == Search::FOUND && span < DAYS_IN_YEAR) {
            report_next_run();
            continue;
        }
        // The chain ends; a newer nodediff that fits no nodelist here means
        // one is missing.
        char newest[NAME_BUFFER_SIZE];
        char newer[NAME_BUFFER_SIZE];
        if (find_newest_nodelist(run, o, newest) == Search::NOT_READ)
            return FAILURE;
        Search found = find_newer_nodediff(run, o, newest, newer, true);
        if (found == Search::NOT_READ)
            return FAILURE;
        if (found == Search::FOUND) {
            MismatchDays days = mismatch_days(run, newer, newest);
            report_next_run();
            report_mismatch(newer, newest, days);
            return FAILURE;
        }
        return SUCCESS;
    }
}

// Catches up from the newest nodelist: unpacks it first when it is packed;
// otherwise it must pass its own check (with F, a failing one is passed
// over), and with nothing newer to apply it is up to date. When no
// nodediff names it, the ordinary run says why. Its searches go into
// buffers of its own, so the first step runs in the run they searched in.
int catch_up_run(const Options& o, bool locked)
{
    char base[NAME_BUFFER_SIZE];
    char waiting[NAME_BUFFER_SIZE] = "";
    Search newest = find_newest_nodelist(run, o, base);
    if (newest == Search::NOT_READ)
        return FAILURE;
    if (newest == Search::NONE)
        return update_step(o, locked);
    if (look_at(&run.looks, base).packed) {
        if (unpack_run(run, o, base) != SUCCESS)
            return FAILURE;
        std::strcpy(base, run.names.output);
        return run_chain(o, locked, base, waiting);
    }
    OwnVerdict verdict;
    if (check_nodelist(run, base, &verdict) != SUCCESS)
        return FAILURE;
    if (!verdict.passes) {
        char failing[NAME_BUFFER_SIZE];
        std::strcpy(failing, base);
        if (!o.force_update || find_sound_nodelist(run, o, base) != SUCCESS) {
            report_fails_own_check(failing);
            return FAILURE;
        }
    }
    Search next = find_next_nodediff(run, o, base, waiting);
    if (next == Search::NOT_READ)
        return FAILURE;
    if (next == Search::FOUND)
        return run_chain(o, locked, base, waiting);
    // No nodediff names the list, but one may name a re-issued edition of
    // its date: that one is the base then, unpacked first when packed.
    char edition[NAME_BUFFER_SIZE];
    Search reissued = report_search(find_reissued_edition(run, o, base, edition, waiting), edition);
    if (reissued == Search::NOT_READ)
        return FAILURE;
    if (reissued == Search::FOUND && look_at(&run.looks, edition).packed) {
        if (unpack_run(run, o, edition) != SUCCESS)
            return FAILURE;
        std::strcpy(base, run.names.output);
        waiting[0] = '\0';
        return run_chain(o, locked, base, waiting);
    }
    if (reissued == Search::FOUND) {
        std::strcpy(base, edition);
        return run_chain(o, locked, base, waiting);
    }
    if (verdict.passes) {
        char newer[NAME_BUFFER_SIZE];
        Search found = find_newer_nodediff(run, o, base, newer);
        if (found == Search::NOT_READ)
            return FAILURE;
        if (found == Search::NONE) {
            report_up_to_date(base);
            std::strcpy(family_list, base);
            return SUCCESS;
        }
    }
    return update_step(o, locked);
}

// Notes the numbered nodediffs the family's run sees at its start.
// FAILURE after a message when the search fails.
int note_nodediffs(const Options& o)
{
    char failed[NAME_BUFFER_SIZE];
    return report_search(note_nodediff_files(run, o, &seen_nodediffs, failed), failed) == Search::NOT_READ ? FAILURE
                                                                                                         : SUCCESS;
}

// After the family's newest list: the nodediffs of its date or older that
// the run saw go (unless K), each only while it is still the file seen.
void sweep_nodediffs(const Options& o, bool locked)
{
    if (family_list[0] == '\0' || o.keep_files || run.stopped || seen_nodediffs.count == 0)
        return;
    run = Run(o, locked);
    const FamilyFile list = look_at(&run.looks, family_list);
    for (int i = 0; i < seen_nodediffs.count; ++i) {
        const OldFiles::Seen& seen = seen_nodediffs.seen[i];
        FamilyFile f = seen.file;
        if (same_date(f, list) || is_newer_file(list, f))
            publish_remove(seen.name, seen.id);
    }
}

} // namespace

namespace {

// The family's run under its lock, which goes when it is over.
int run_locked(const Options& o)
{
    Descriptor lock;
    run = Run();
    family_list[0] = '\0';
    if (publish_lock(o, &lock, &run.stopped) != SUCCESS)
        return FAILURE;
    const bool locked = lock.is_open();
    run = Run(o, locked);
    if (note_nodediffs(o) != SUCCESS)
        return FAILURE;
    int result = o.catch_up ? catch_up_run(o, locked) : update_step(o, locked);
    sweep_nodediffs(o, locked);
    return result;
}

// Option X after the family's last new list; FAILURE after a message when
// the command could not be run or did not succeed.
int run_command_for(const char* command, const char* name)
{
    // The command writes where this program does, from the start of a row,
    // to a terminal in its own modes.
    console_finish();
    keyboard_restore();
    CommandEnd end = run_command(command, name);
    keyboard_resume();
    if (!end.started) {
        report_could_not_run_command(name);
        return FAILURE;
    }
    report_command_ran(name);
    if (end.signaled || end.code != 0) {
        report_command_failed(name, end.signaled, end.code);
        return FAILURE;
    }
    return SUCCESS;
}

} // namespace

int run_family(const Options& o)
{
    made_list[0] = '\0';
    int status = run_locked(o);
    report_family_end();
    if (o.command == nullptr || made_list[0] == '\0')
        return status;
    if (run.stopped) {
        report_command_not_run(made_list);
        return status;
    }
    if (run_command_for(o.command, made_list) != SUCCESS)
        status = FAILURE;
    return status;
}

namespace {

// --help or --version as a whole argument, the first of them: 1 and 2,
// else 0.
int whole_word_option(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return 1;
        if (std::strcmp(argv[i], "--version") == 0)
            return 2;
        // The argument after option L is the log's name, and after X the
        // command, whatever they are: one each in a cluster such as -LX.
        if (argv[i][0] == '-' || argv[i][0] == '/')
            for (const char* p = argv[i] + 1; *p != '\0'; ++p)
                if (ascii_upper(*p) == 'L' || ascii_upper(*p) == 'X')
                    ++i;
    }
    return 0;
}

// Where the run is, for the log's first line.
char directory[4096];

// The options as the command line sets them.
Options options;

// The banner goes out once the options are read, unless Q was among them;
// an invalid letter ends the reading, after the banner unless Q came before it.
void banner_unless_quiet()
{
    if (options.quiet)
        report_set_quiet();
    report_banner();
}

// Shows the usage text, which ends the program with status 1.
[[noreturn]] void show_usage()
{
    report_usage();
    std::exit(FAILURE);
}

// True when `name` cannot be a base: empty, or with a slash (the families,
// their locks and their new lists are always in this directory) or a
// pattern's character, which would make the family's search and its hidden
// names patterns of their own.
bool cannot_be_base(const char* name)
{
    return name[0] == '\0' || std::strpbrk(name, "/*?[]") != nullptr;
}

// The names as families: none is the default pair, one name is both bases
// of its family, more come in pairs. Any other count, a first name starting
// with "?" or a name that cannot be a base shows the usage.
int count_families(int names, char** name)
{
    if (names > 1 && names % 2 != 0)
        show_usage();
    for (int i = 0; i < names; ++i)
        if (cannot_be_base(name[i]) || (i == 0 && name[0][0] == '?'))
            show_usage();
    return names < 2 ? 1 : names / 2;
}

// Puts in `family` the bases of family f of the `names` names.
void set_family_bases(Options* family, int names, char** name, int f)
{
    if (names == 0)
        return;
    set_base(family->nodelist_base, name[names == 1 ? 0 : 2 * f]);
    set_base(family->nodediff_base, name[names == 1 ? 0 : 2 * f + 1]);
}

// True when an earlier family of the command line has the bases of
// `family`, the f-th: a family named twice is run once.
bool named_before(const Options& family, int names, char** name, int f)
{
    for (int i = 0; i < f; ++i) {
        Options earlier;
        set_family_bases(&earlier, names, name, i);
        if (std::strcmp(earlier.nodelist_base, family.nodelist_base) == 0 &&
            std::strcmp(earlier.nodediff_base, family.nodediff_base) == 0)
            return true;
    }
    return false;
}

// Option M's names: two lists as they are named in this directory (no
// slash, and as long as a name of the directory's searches may be), then
// perhaps the nodediff base; any other count shows the usage.
MakeNames make_names(int names, char** name)
{
    if (names < 2 || names > 3 || name[0][0] == '?' || (names == 3 && cannot_be_base(name[2])))
        show_usage();
    for (int i = 0; i < 2; ++i)
        if (name[i][0] == '\0' || std::strchr(name[i], '/') != nullptr ||
            std::strlen(name[i]) >= NAME_BUFFER_SIZE)
            show_usage();
    MakeNames m{name[0], name[1]};
    if (names == 3)
        set_base(m.base, name[2]);
    return m;
}

} // namespace

bool run_stopped()
{
    return run.stopped;
}

int splicer_main(int argc, char** argv)
{
    const ArgDesc arg_table[] = {
        {'B', ARG_FLAG, &options.use_bios},
        {'C', ARG_FLAG, &options.catch_up},
        {'F', ARG_FLAG, &options.force_update},
        {'K', ARG_FLAG, &options.keep_files},
        {'Q', ARG_FLAG, &options.quiet},
        {'L', ARG_NEXT, &options.log},
        {'X', ARG_NEXT, &options.command},
        {'M', ARG_FLAG, &options.make_diff},
    };
    constexpr int ARG_TABLE_SIZE = sizeof arg_table / sizeof arg_table[0];

    set_video(0, 0);
    int word = whole_word_option(argc, argv);
    if (word == 2) {
        report_version();
        return SUCCESS;
    }
    if (word == 1) {
        report_banner();
        report_usage();
        return SUCCESS;
    }
    argc = getargs(argc, argv, arg_table, ARG_TABLE_SIZE, 1, banner_unless_quiet);
    banner_unless_quiet();
    if ((options.log != nullptr && options.log[0] == '\0') || (options.command != nullptr && options.command[0] == '\0'))
        show_usage();
    const int names = argc - 1;
    MakeNames make;
    if (options.make_diff)
        make = make_names(names, argv + 1);
    const int families = options.make_diff ? 0 : count_families(names, argv + 1);
    if (!options.use_bios)
        direct_video = 1;
    if (options.log != nullptr) {
        if (getcwd(directory, sizeof directory) == nullptr)
            std::strcpy(directory, ".");
        report_log_open(options.log, directory);
    }
    if (options.make_diff) {
        int made = make_nodediff(make, options);
        report_log_end(made);
        return made;
    }
    int status = SUCCESS;
    for (int f = 0, ran = 0; f < families; ++f) {
        Options family = options;
        set_family_bases(&family, names, argv + 1, f);
        if (named_before(family, names, argv + 1, f))
            continue;
        if (ran++ > 0)
            report_next_run();
        if (run_family(family) != SUCCESS)
            status = FAILURE;
        if (run_stopped())
            break;
    }
    report_log_end(status);
    return status;
}
