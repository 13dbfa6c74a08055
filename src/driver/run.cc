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
#include "platform/ascii.h"
#include "platform/descriptor.h"
#include "platform/status.h"

namespace {

// The run of the present step. Each step starts with a fresh one; the
// storage is fixed, so the program allocates nothing of its own.
Run run;

// Copies at most eight characters of a base name, in upper case.
void set_base(char* base, const char* arg)
{
    std::size_t i = 0;
    for (; i < BASE_BUFFER_SIZE - 1 && arg[i] != '\0'; ++i)
        base[i] = ascii_upper(arg[i]);
    base[i] = '\0';
}

// Puts the newest nodelist in `found` (NONE leaves the pattern there);
// NOT_READ after a message when the directory cannot be read.
Search find_newest_nodelist(Run& r, const Options& o, char* found)
{
    Search newest = find_newest_of(r, o.nodelist_base, found);
    if (newest == Search::NOT_READ)
        report_could_not_read(found);
    return newest;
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
    Search diff = find_nodediff(r, o);
    if (diff == Search::NOT_READ) {
        report_could_not_read(r.names.nodediff);
        return FAILURE;
    }
    if (diff == Search::NONE) {
        report_no_files();
        return FAILURE;
    }
    return SUCCESS;
}

// Deals with an entry under the new nodelist's name. Without option F it is
// refused. With F the search for the previous nodelist passes over it, and
// the new nodelist replaces it at the end: deleting it now could leave no
// nodelist at all. FAILURE when the run cannot go on.
int handle_existing_output(Run& r, const Options& o)
{
    char entry[NAME_BUFFER_SIZE];
    Search found = find_output(r, entry);
    if (found == Search::NOT_READ) {
        report_could_not_read(r.names.output);
        return FAILURE;
    }
    if (found == Search::NONE)
        return SUCCESS;
    if (!o.force_update) {
        report_exists(r.names.output);
        return FAILURE;
    }
    publish_note_existing(r, entry);
    if (r.names.nodelist_given)
        return SUCCESS;
    if (find_nodelist(r, o, r.names.output) == Search::NOT_READ) {
        report_could_not_read(r.names.nodelist);
        return FAILURE;
    }
    return SUCCESS;
}

// The pairing check; after a mismatch, says so when a run with C would get
// further.
int check_files_pair(Run& r, const Options& o)
{
    if (check_pairing(r) == SUCCESS)
        return SUCCESS;
    bool mismatch = !r.diff_file.failed;
    if (mismatch && !o.catch_up && would_catch_up(r, o))
        report_catch_up_hint();
    return FAILURE;
}

// Ends a run that made (or meant to make) a new list: names or drops it,
// and after a success removes the old files unless they are to be kept.
int finish_run(Run& r, const Options& o, Merge end)
{
    int result = publish_finish(r, end);
    if (result == SUCCESS && !o.keep_files)
        publish_clean_up(r);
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
int update_run(Run& r, const Options& o, const char* nodediff = nullptr, const char* nodelist = nullptr)
{
    Merge end = Merge::FAILED;
    if (find_files(r, o, nodediff, nodelist) == SUCCESS && handle_existing_output(r, o) == SUCCESS &&
        open_inputs(r) == SUCCESS && check_files_pair(r, o) == SUCCESS && publish_create(r, o) == SUCCESS) {
        report_merge_files(r.names.nodelist, r.names.nodediff, r.names.output);
        end = apply_nodediff(r);
    }
    stream_close(&r.old_list);
    stream_close(&r.diff_file);
    return finish_run(r, o, end);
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
    if (find_superseded_files(r, o, &old, pattern) != SUCCESS) {
        report_could_not_read(pattern);
    } else if (open_packed_nodelist(r) == SUCCESS && publish_create(r, o) == SUCCESS) {
        report_unpack_files(r.names.nodelist, r.names.output);
        end = copy_member(r);
    }
    stream_close(&r.old_list);
    int result = finish_run(r, o, end);
    for (int i = 0; result == SUCCESS && i < old.count; ++i)
        if (o.keep_files)
            report_kept(old.seen[i].name);
        else
            publish_remove(old.seen[i].name, old.seen[i].id);
    return result;
}

// Finds the nodediff a catching-up step applies to `base`, as
// find_waiting_nodediff; NOT_READ after a message when a search failed.
Search find_next_nodediff(Run& r, const Options& o, const char* base, char* waiting)
{
    Search found = find_waiting_nodediff(r, o, base, waiting);
    switch (found) {
    case Search::NOT_OPENED:
        report_could_not_open(waiting);
        return Search::NOT_READ;
    case Search::NOT_UNPACKED:
        report_could_not_unpack(waiting);
        return Search::NOT_READ;
    case Search::NOT_READ:
        report_could_not_read(waiting);
        return Search::NOT_READ;
    case Search::FOUND:
    case Search::NONE:
        break;
    }
    return found;
}

// FOUND when a nodediff of the family is newer than the nodelist `list`;
// the newest is then in `newer`. NOT_READ after a message.
Search find_newer_nodediff(Run& r, const Options& o, const char* list, char* newer)
{
    Search newest = find_newest_of(r, o.nodediff_base, newer);
    if (newest == Search::NOT_READ)
        report_could_not_read(newer);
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
            int result = update_run(run, o, waiting, base);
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
        Search found = find_newer_nodediff(run, o, newest, newer);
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
        return update_run(run, o);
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
    if (verdict.passes) {
        char newer[NAME_BUFFER_SIZE];
        Search found = find_newer_nodediff(run, o, base, newer);
        if (found == Search::NOT_READ)
            return FAILURE;
        if (found == Search::NONE) {
            report_up_to_date(base);
            return SUCCESS;
        }
    }
    return update_run(run, o);
}

} // namespace

int run_family(const Options& o)
{
    Descriptor lock;
    run = Run();
    if (publish_lock(o, &lock) != SUCCESS)
        return FAILURE;
    run = Run(o, lock.is_open());
    return o.catch_up ? catch_up_run(o, lock.is_open()) : update_run(run, o);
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
        // The argument after option L is the log's name, whatever it is.
        if ((argv[i][0] == '-' || argv[i][0] == '/') &&
            (std::strchr(argv[i] + 1, 'L') != nullptr || std::strchr(argv[i] + 1, 'l') != nullptr))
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

// The names as families: none is the default pair, one name is both bases
// of its family, more come in pairs. Any other count, a first name starting
// with "?" or a name with a slash (the families, their locks and their new
// lists are always in this directory) shows the usage.
int count_families(int names, char** name)
{
    if (names > 1 && names % 2 != 0)
        show_usage();
    for (int i = 0; i < names; ++i)
        if (std::strchr(name[i], '/') != nullptr || (i == 0 && name[0][0] == '?'))
            show_usage();
    return names < 2 ? 1 : names / 2;
}

// True when a name given for a base cannot be one: empty, or holding a
// slash or a wildcard.
bool bad_base(const char* name)
{
    return name[0] == '\0' || std::strpbrk(name, "/*?[]") != nullptr;
}

// Option M's names: two lists as they are named in this directory (no
// slash, and as long as a name of the directory's searches may be), then
// perhaps the nodediff base; any other count shows the usage.
MakeNames make_names(int names, char** name)
{
    if (names < 2 || names > 3 || name[0][0] == '?' || (names == 3 && bad_base(name[2])))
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
    if (options.log != nullptr && options.log[0] == '\0')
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
    for (int f = 0; f < families; ++f) {
        Options family = options;
        if (names > 0) {
            const char* list = argv[1 + (names == 1 ? 0 : 2 * f)];
            const char* diff = argv[1 + (names == 1 ? 0 : 2 * f + 1)];
            set_base(family.nodelist_base, list);
            set_base(family.nodediff_base, diff);
        }
        if (f > 0)
            report_next_run();
        if (run_family(family) != SUCCESS)
            status = FAILURE;
        if (run_stopped())
            break;
    }
    report_log_end(status);
    return status;
}
