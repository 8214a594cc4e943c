// zxbmp: examine, convert and edit bitmap, icon and cursor files through the
// ZXBMP module and the ZXKRN kernel.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/args.h"
#include "base/output.h"
#include "base/signals.h"
#include "commands/batch.h"
#include "commands/commands.h"
#include "interface/codes.h"
#include "report/completion.h"
#include "report/console.h"
#include "report/formats.h"
#include "report/report.h"
#include "report/status.h"
#include "zxkrn.h"

// One row of the command table. The same row drives dispatch, option parsing, the overview, the
// command's help and the bash completion, so a new command mostly needs a new row. The list of
// names in usageError's general usage line is separate and has to be kept in step by hand.
struct Command {
    // Matched exactly, case included. runCommand and main also compare this name with literals
    // such as "info" and "save" to choose a path, so renaming a command means changing those too.
    const char* name;
    // May run over several lines; the overview prints only the first and marks the cut with dots.
    const char* usage;
    const char* summary;  // a line of the overview
    // Has to end in a newline, because printCommandHelp prints the shared options straight after
    // it.
    const char* help;
    // Holds only the command's own options. main adds --memory-limit, --quiet and -q to a copy
    // before parsing.
    std::vector<OptionRule> options;
    // Returns the exit status, which checkStandardOutput may still turn into 1.
    int (*run)(const Args& args);
    // Takes the parsed arguments and gives the extension without its dot, or an empty string with
    // *problem set. The default null lets the other rows leave it out.
    OutExtension outExtension = nullptr;  // the commands that take --out-dir
};

// OUT of a load in --out-dir: the kind --to names.
static std::string loadExtension(const Args& args, std::string* problem)
{
    // Without --to the answer is "png"; `--to pam` gives "pam", and `--to jpg` gives the empty
    // string with a message.
    std::string kind = args.has("--to") ? args.value("--to") : "png";
    if (kind == "png" || kind == "pam")
        return kind;
    *problem = "--to needs png or pam, not '" + kind + "'";
    return "";
}

// OUT of a save in --out-dir: the extension of the format's files.
static std::string saveExtension(const Args& args, std::string* problem)
{
    // --out-dir leaves no OUT whose name could tell the format, so the extension rests on this
    // option alone.
    if (!args.has("--format")) {
        *problem = "save needs --format";
        return "";
    }
    const FormatName* format = formatByName(args.value("--format"));
    if (format == nullptr) {
        *problem = "unknown format '" + args.value("--format") + "': use " + formatNames();
        return "";
    }
    // For icon and cursor formats the format's name is also the extension; the rest share one, so
    // `--format os2v2` gives "bmp".
    return isIconFormat(format->formatId) ? format->name : "bmp";
}

// The table is laid out by hand: each help text reads as it prints.
// clang-format off
const Command kCommands[] = {
    {"info", "zxbmp info FILE... [--page N] [--json]",
     "what each file holds: format, size, depth, storage, pages",
     "Shows what the module reports about each FILE: format, size, depth, storage\n"
     "order, resolution, and for icons and cursors the page and page count.\n"
     "\n"
     "Without --page, an icon or cursor file shows every page, a line each: the\n"
     "module's answer, or what the page is (PNG-stored, with its PNG header's size,\n"
     "bit depth and colour type), and a cursor page's hot spot.\n"
     "\n"
     "  --page N   that page of an icon or cursor file alone (0 and numbers above\n"
     "             the page count are an error; the module brings negative ones to 1)\n"
     "  --json     one JSON object per line (per page of an icon or cursor file),\n"
     "             with the module's numbers and their names in words; a page of\n"
     "             an icon or cursor file adds pageKind (bitmap, png, other,\n"
     "             unknown, past-end), png (width, height, bitDepth, colourType,\n"
     "             colourTypeName, or null) and hotSpot (x, y, or null); every key\n"
     "             and its promise of stability are in docs/json.md\n",
     {{"--page", 1}, {"--json", 0}},
     runInfo},
    {"load",
     "zxbmp load FILE OUT|FOLDER/ [--to png|pam] [--page N] [--block BYTES]\n"
     "                  [--band FIRST COUNT] [--discard] [--json]\n"
     "       zxbmp load FILE... --out-dir DIR [--to png|pam] [-j N] [--page N] [--json] ...",
     "a bitmap, an icon or cursor page (or every page) to PNG or PAM",
     "Loads FILE through the module and writes it to OUT, top row first: OUT\n"
     "ending in .png gives an RGBA PNG, in .pam a PAM (netpbm) file, RGBA for\n"
     "icons and cursors, else RGB. FILE - reads standard input; OUT - writes\n"
     "standard output, in the kind --to names. In icons and cursors the\n"
     "transparency mask becomes alpha 0; a 32-bit page shows its own alpha, and\n"
     "takes the mask only when all its alpha bytes are 0.\n"
     "\n"
     "  --to png|pam          the kind of file to write, whatever OUT's name\n"
     "  --page N              page of an icon or cursor file (default 1)\n"
     "  --block BYTES         size of the module's read block (default 65536)\n"
     "  --band FIRST COUNT    only COUNT rows, after skipping FIRST rows from the\n"
     "                        top; run-length data always loads whole\n"
     "  --discard             drop every row as it arrives and write nothing (OUT\n"
     "                        may be -): memory stays the same for any image size\n"
     "  --json                the result as one JSON object a FILE (keys in\n"
     "                        docs/json.md) in place of the status line\n"
     "A PNG-stored page of an icon goes to a .png OUT as it is stored, and to a\n"
     "PAM (or a band, or --discard) decoded with its alpha. OUT ending in a slash,\n"
     "or naming a folder, takes every page of FILE: FOLDER/FILE-N-WxH.png, one\n"
     "status line each (on standard error).\n"
     "\n"
     "Many files at once:\n"
     "  --out-dir DIR         every FILE is loaded to DIR/NAME.png (or .pam), NAME\n"
     "                        being FILE's name without its extension; a status line\n"
     "                        a file, in the order given; a failed file is named and\n"
     "                        the others are done, and the exit status is then 1\n"
     "  --to png|pam          the kind of OUT in DIR (default png), as above\n"
     "  -j N, --jobs N        files loaded at once (default: the machine's cores)\n",
     {{"--page", 1}, {"--block", 1}, {"--band", 2}, {"--discard", 0}, {"--json", 0},
      {"--out-dir", 1}, {"--to", 1}, {"-j", 1}, {"--jobs", 1}},
     runLoad,
     loadExtension},
    {"raw",
     "zxbmp raw FILE OUT --width W --height H --bpp B [--compression none|rle4|rle8|bitfields]\n"
     "                 [--offset BYTES] [--masks R,G,B] [--palette FILE] [--top-down]\n"
     "                 [--to png|pam]",
     "headerless pixel data to PNG or PAM",
     "Loads headerless pixel data: rows stored as in a bitmap file, padded to 4\n"
     "bytes, bottom row first unless --top-down. Writes OUT as `load` does\n"
     "(--to png|pam; OUT - is standard output).\n"
     "\n"
     "  --width W, --height H, --bpp B   size and depth (1, 2, 4, 8, 16, 24, 32)\n"
     "  --compression KIND   none (default), rle4, rle8 or bitfields\n"
     "  --offset BYTES       where the data starts in FILE (default 0)\n"
     "  --masks R,G,B        bit-field masks of 16-bit data, for example\n"
     "                       0xF800,0x07E0,0x001F or 0x7C00,0x03E0,0x001F\n"
     "  --palette FILE       palette of 4-byte entries (blue, green, red, 0), as in\n"
     "                       a bitmap file; up to 256 of them (default: the kernel's)\n"
     "  --top-down           the first stored row is the top row\n",
     {{"--width", 1},
      {"--height", 1},
      {"--bpp", 1},
      {"--compression", 1},
      {"--offset", 1},
      {"--masks", 1},
      {"--palette", 1},
      {"--top-down", 0},
      {"--to", 1}},
     runRaw},
    {"save",
     "zxbmp save IN OUT --format bmp|bmp-rle|os2|os2v2|ico|cur [--bpp N] [--page N]\n"
     "                  [--insert] [--replace] [--add-page] [--hotspot X,Y] [--json]\n"
     "       zxbmp save IN... --out-dir DIR --format F [-j N] [--bpp N] [--json] ...",
     "a picture into any layout the module writes",
     "Reads IN (any file the module reads, or a PNG, JPEG, GIF, PNM or PAM picture)\n"
     "and saves it to OUT through the module; IN - reads standard input, OUT -\n"
     "writes standard output. An uncompressed bitmap and a PNM or PAM picture are\n"
     "read a band of rows at a time as OUT is written, so memory does not grow\n"
     "with the image; other sources are held whole.\n"
     "\n"
     "  --format F    bmp       Windows bitmap, 40-byte header (1, 4, 8, 16, 24, 32 bits)\n"
     "                bmp-rle   run-length coded bitmap (4 or 8 bits; 1 and 24 are\n"
     "                          written uncompressed)\n"
     "                os2       OS/2 1.x bitmap, 12-byte header (1, 4, 8, 24 bits)\n"
     "                os2v2     OS/2 2.x bitmap, 64-byte header (1, 4, 8, 24 bits)\n"
     "                ico, cur  icon or cursor, at most 255 x 255 (1, 4, 8, 24 bits);\n"
     "                          a picture's alpha channel becomes the mask\n"
     "  --bpp N       bits per pixel to write (default: what the picture is, where the\n"
     "                format takes it: 32 with alpha; a palette's own depth, 8 for\n"
     "                grey; the source's own; else 24)\n"
     "  --page N      icons and cursors: the page to insert at or replace (default 1)\n"
     "  --insert      add the image to an existing icon or cursor file as page N\n"
     "                (-1: after the last page)\n"
     "  --replace     put the image in place of page N\n"
     "  --add-page    add the image after the last page of OUT (an insert at page\n"
     "                -1; a new one-page file where OUT is missing); no --page\n"
     "  --hotspot X,Y cursors: the hot spot of the page saved (a replaced page keeps\n"
     "                its own without it; a new page gets 0,0)\n"
     "Without --insert or --replace, page 1 writes a new one-page file over OUT and\n"
     "a page above 1 adds the image after the last page of OUT. A page number the\n"
     "file does not have (or 0) is an error that says how many pages it has.\n"
     "  --json        the result as one JSON object an IN (keys in docs/json.md) in\n"
     "                place of the status line\n"
     "\n"
     "Many files at once:\n"
     "  --out-dir DIR   every IN is saved to DIR/NAME.bmp (.ico, .cur for those\n"
     "                  formats), NAME being IN's name without its extension; a\n"
     "                  status line a file, in the order given; a failed file is\n"
     "                  named and the others are done, and the exit status is then 1\n"
     "  -j N, --jobs N  files saved at once (default: the machine's cores)\n",
     {{"--format", 1},
      {"--bpp", 1},
      {"--page", 1},
      {"--insert", 0},
      {"--replace", 0},
      {"--add-page", 0},
      {"--hotspot", 1},
      {"--json", 0},
      {"--out-dir", 1},
      {"-j", 1},
      {"--jobs", 1}},
     runSave,
     saveExtension},
    {"delete-page", "zxbmp delete-page FILE N [--json]",
     "remove one page of an icon or cursor file",
     "Deletes page N (from 1) of an icon or cursor file, in place. The only page of\n"
     "a file cannot be deleted.\n"
     "\n"
     "  --json     the result as one JSON object (keys in docs/json.md)\n",
     {{"--json", 0}},
     runDeletePage},
    {"icon",
     "zxbmp icon OUT IN... [--sizes 16,32,48,256] [--bpp 32|8,32|...] [--format ico|cur]\n"
     "                 [--hotspot X,Y]",
     "build an icon or cursor file from pictures",
     "Builds a new icon or cursor file from pictures (any IN that save reads) in one\n"
     "atomic write. Without --sizes each IN is a page of its own size (at most\n"
     "256 x 256); with --sizes each size is made from an IN of that size if there\n"
     "is one, else from the largest IN, resampled (stb_image_resize) to fit the\n"
     "square with its proportions kept.\n"
     "\n"
     "  --sizes LIST    sides of the pages, 1 to 256\n"
     "  --bpp LIST      depths of the pages (default 32): 1, 4, 8 and 24 make bitmap\n"
     "                  pages through the module, the mask from the alpha; 32 makes\n"
     "                  PNG-stored pages with the full alpha. Pages of 256 are\n"
     "                  PNG-stored, once. Each depth gives every size.\n"
     "  --format F      ico or cur (default: cur when OUT ends in .cur)\n"
     "  --hotspot X,Y   cursors: the hot spot, in the pixels of each page's IN,\n"
     "                  scaled to each page\n",
     {{"--sizes", 1}, {"--bpp", 1}, {"--format", 1}, {"--hotspot", 1}},
     runIcon},
    {"compact", "zxbmp compact FILE",
     "drop the bytes of an icon or cursor file that no page reaches",
     "Rewrites an icon or cursor file without the bytes that no page reaches (a\n"
     "replaced page's old image, left by edits in place), every page byte for byte,\n"
     "in one atomic write. A file with nothing to remove is left as it is.\n",
     {},
     runCompact},
};
// clang-format on

static const Command* findCommand(const std::string& name)
{
    // A linear search that returns a pointer into the constant table, so the result stays valid
    // for the whole run and nobody frees it.
    for (const Command& c : kCommands)
        if (name == c.name)
            return &c;
    // Callers count on null for a name without a row: main reports an unknown command, and
    // usageError, often called with an empty name, falls back to the general usage line.
    return nullptr;
}

// The overview, laid out as help2man reads it for the manual page: the
// usage lines, then sections of two-column lines.
static void printOverview(FILE* out)
{
    // This lead and the "  or:  " that replaces it after the first row are both seven characters
    // wide, which keeps the usage lines aligned.
    const char* lead = "Usage: ";
    for (const Command& c : kCommands) {
        std::string usage = c.usage;
        // For a usage of one line find gives npos, and substr then takes the whole text. For
        // `load` only the part up to [--block BYTES] is printed, followed by the dots.
        size_t lineEnd = usage.find('\n');
        std::fprintf(out, "%s%s%s\n", lead, usage.substr(0, lineEnd).c_str(),
                     lineEnd == std::string::npos ? "" : " ...");
        lead = "  or:  ";
    }
    // help and completion are handled in main and have no row in the table, so their lines are
    // written out here and below.
    std::fprintf(out, "  or:  zxbmp help [COMMAND]\n");
    std::fprintf(out, "Examine, convert and edit BMP, OS/2, icon and cursor files through the "
                      "ZXBMP module.\n\n");
    std::fprintf(out, "Commands:\n");
    // The name is padded to 13 columns; the longest, delete-page, has 11 characters and so still
    // keeps the two spaces that set the columns apart. A name of 13 or more would run into its
    // summary.
    for (const Command& c : kCommands)
        std::fprintf(out, "  %-13s%s\n", c.name, c.summary);
    std::fprintf(out, "  %-13s%s\n", "help", "a command's help: zxbmp help COMMAND is zxbmp "
                                             "COMMAND --help");
    std::fprintf(out, "  %-13s%s\n\n", "completion",
                 "the bash completion script: source <(zxbmp completion bash)");
    std::fprintf(out, "Options of every command:\n"
                      "      --memory-limit SIZE  the most memory ZXKRN may hold for the image at\n"
                      "                           once (K, M or G; default 1G, or the\n"
                      "                           ZXBMP_MEMORY_LIMIT environment variable)\n"
                      "  -h, --help               this help, or with a command that command's\n"
                      "  -q, --quiet              no status lines, only errors and data\n"
                      "      --version            the version\n"
                      "Status lines go to standard error; standard output carries only data.\n\n");
    std::fprintf(out, "Exit status: 0 done, 1 the module or a file reported a failure, "
                      "2 a usage error.\n");
}

static int printCommandHelp(const Command& command)
{
    std::printf("usage: %s\n\n%s", command.usage, command.help);
    // These options are in no row's help text, since main adds them to every command; a change to
    // them there needs a change here and in printOverview.
    std::printf("  --memory-limit SIZE   the most memory ZXKRN may hold at once (K, M, G;\n"
                "                        default 1G or ZXBMP_MEMORY_LIMIT)\n"
                "  --quiet, -q           no status lines on standard error, only errors\n");
    return 0;
}

// What follows an option in the completion: where a file or a folder goes,
// or the words a choice takes.
static std::string completionValues(const std::string& command, const std::string& option)
{
    // The returned text is either a marker starting with @, for a kind of value, or a list of
    // words separated by spaces. Order matters below where one option means different things to
    // different commands.
    if (option == "--palette")
        return "@file";
    if (option == "--out-dir")
        return "@dir";
    // icon builds only these two kinds, while save takes every name that formatNames lists.
    if (option == "--format")
        return command == "icon" ? "ico cur" : formatNames();
    // Has to come before the general --bpp test, which would otherwise answer for raw without the
    // depth of 2 bits.
    if (option == "--bpp" && command == "raw")
        return "1 2 4 8 16 24 32";
    if (option == "--bpp")
        return command == "icon" ? "1 4 8 24 32" : "1 4 8 16 24 32";
    // Common sizes offered as suggestions; the help of icon allows any side from 1 to 256.
    if (option == "--sizes")
        return "16 24 32 48 64 128 256";
    if (option == "--compression")
        return "none rle4 rle8 bitfields";
    if (option == "--to")
        return "png pam";
    // Whatever has no fixed set of words ends here, such as --page or --width.
    return "@value";
}

static int printCompletion(const std::string& shell)
{
    // The empty command name makes usageError print the general usage line, as completion has no
    // row of its own.
    if (shell != "bash")
        return usageError("", "completion knows bash, not '" + shell + "'");
    std::vector<CompletionCommand> commands;
    for (const Command& c : kCommands) {
        CompletionCommand command{c.name, {}};
        // An option without a value gets an empty string, which sets it apart from one whose value
        // is merely unknown (@value). --discard gives "", --block gives "@value".
        for (const OptionRule& rule : c.options)
            command.options.push_back(
                {rule.name, rule.valueCount == 0 ? std::string() : completionValues(c.name, rule.name)});
        commands.push_back(command);
    }
    // The shared options are passed separately because the rows do not hold them. The script goes
    // out through fputs, so percent signs in it are not taken as format directives.
    std::fputs(bashCompletion(commands, {{"--memory-limit", "@value"}, {"--quiet", ""}, {"-q", ""}})
                   .c_str(),
               stdout);
    return 0;
}

// Prints the problem, then the usage of `command` or, for an empty or unknown name, the general
// line. It returns the status instead of exiting, so a caller can end with `return
// usageError(...)` and its destructors still run.
int usageError(const std::string& command, const std::string& problem)
{
    // The message often quotes what the user typed, so it is passed as an argument and never as
    // the format string.
    consolePrintf(stderr, "zxbmp: %s\n", problem.c_str());
    const Command* c = findCommand(command);
    if (c != nullptr)
        consolePrintf(stderr, "usage: %s\n", c->usage);
    else
        consolePrintf(stderr, "usage: zxbmp info|load|raw|save|delete-page|icon|compact ... "
                              "(zxbmp --help tells more)\n");
    // 2 is kept for wrong usage; 1 means that the module or a file failed.
    return 2;
}

// The memory limit from the environment, then from the option; false after
// a usage error.
static bool setMemoryLimit(const std::string& command, const Args& args, int* status)
{
    // Each later source overwrites the one before: default, environment, option. With
    // ZXBMP_MEMORY_LIMIT=512M and `--memory-limit 2G` the limit is 2G.
    uint64_t bytes = ZXK_DEFAULT_MEMORY_LIMIT;
    const char* fromEnvironment = std::getenv("ZXBMP_MEMORY_LIMIT");
    // An empty variable counts as unset. A value that does not parse is an error even when a valid
    // --memory-limit is also given, because the environment is read first.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0' &&
        !parseSize(fromEnvironment, &bytes)) {
        *status = usageError(command, std::string("ZXBMP_MEMORY_LIMIT needs a size such as 512M "
                                                  "or 2G, not '") +
                                          fromEnvironment + "'");
        return false;
    }
    if (args.has("--memory-limit") && !parseSize(args.value("--memory-limit"), &bytes)) {
        *status = usageError(command, "--memory-limit needs a size such as 512M or 2G, not '" +
                                          args.value("--memory-limit") + "'");
        return false;
    }
    // Reached only when every given size parsed, so a usage error leaves the kernel's limit
    // untouched.
    zxkSetMemoryLimit(bytes);
    return true;
}

// Data on standard output that the system could not take (a closed pipe,
// a full disk) is a failure like any other write.
static int checkStandardOutput(int status)
{
    // stdio may still hold the last bytes, so a full disk can show up only at this flush. ferror
    // adds the writes that failed earlier, while the command was running. Without this check the
    // command could exit 0 with its output cut short.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    // Taken before the next library call, which could change errno.
    int error = errno;
    std::fprintf(stderr, "zxbmp: standard output: FLT_ERR_WRITE (%d): %s\n", (int)FLT_ERR_WRITE,
                 writeErrorWords(error).c_str());
    // Replaces the command's own status, so a conversion that succeeded but could not deliver its
    // data does not count as done.
    return 1;
}

static int runCommand(const Command* command, const Args& args, const std::string& name)
{
    // The module and ZXKRN report their own failures; this catches only the
    // tool's own containers running out of memory.
    try {
        // Asked first, since a batch calls the command's function through the batch runner, which
        // also gets the function that picks the extension of each OUT.
        if (isBatch(args))
            return runBatchCommand(name, args, command->run, command->outExtension);
        // These two run directly; the other commands outside a batch go through runRecorded, which
        // gets the function to call and the name to go with it.
        if (name == "info" || name == "raw")
            return command->run(args);
        return runRecorded(name, args, command->run);
    } catch (const std::bad_alloc&) {
        // Memory has just run out, so the line is printed from a name that already exists, without
        // building another string.
        std::fprintf(stderr, "zxbmp: %s: FLT_ERR_NOMEM (-1): not enough memory\n", name.c_str());
        return 1;
    }
}

// A streamed conversion takes and gives back the same buffers band after
// band, load after load. glibc would hand each freed top of the heap back
// to the system and fault it in again, zeroed, for the next: a twentieth of
// a 4-bit save. The peak is the same either way.
static void keepFreedMemory()
{
#ifdef __GLIBC__
    // Up to 64 MiB of free space at the top of the heap is kept instead of being returned to the
    // system.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Blocks below 32 MiB come from the heap and not from mappings of their own, which free would
    // unmap at once; the trim threshold alone would not help those. Setting these values also
    // turns off glibc's own adjusting of the threshold.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

// Sets up the process, strips the shared options that stand before the command, answers help,
// completion and --version, then parses the rest and runs the command. The order matters: the
// memory limit and the quiet setting have to be in place before the command starts, and standard
// output is checked after it has finished.
int main(int argc, char** argv)
{
    // First of all: no temporary file may exist before a signal removes it,
    // and a size limit must be a failure the command reports, not a kill.
    signalsInstall();
    // The tool does not depend on fresh memory being filled; the pattern is for tests.
    zxkSetAllocPattern(0);
    keepFreedMemory();
    // --memory-limit and --quiet may also come before the command.
    std::vector<char*> leading;
    // Each pass moves argv past what it took and lowers argc to match, so argv[1] is the next
    // word. `zxbmp -q --memory-limit 2G info a.bmp` goes from argc 6 to 5 to 3, and argv[1] is
    // then "info". argv[0] no longer names the program after that.
    for (;;) {
        // Needs three words so that argv[2] exists. As the last word, --memory-limit stays where
        // it is and is then taken for a command name, which is reported as unknown.
        if (argc >= 3 && std::strcmp(argv[1], "--memory-limit") == 0) {
            leading.insert(leading.end(), {argv[1], argv[2]});
            argv += 2;
            argc -= 2;
        } else if (argc >= 2 && (std::strncmp(argv[1], "--memory-limit=", 15) == 0 ||
                                 std::strcmp(argv[1], "--quiet") == 0 ||
                                 std::strcmp(argv[1], "-q") == 0)) {
            leading.push_back(argv[1]);
            argv += 1;
            argc -= 1;
        } else {
            break;
        }
    }
    // Tested after the loop, so `zxbmp -q` alone also counts as having no command.
    if (argc < 2)
        return usageError("", "no command given");
    std::string name = argv[1];
    // A bare `help` is the overview; with a further word it goes on to the branch below, which can
    // therefore rely on argv[2].
    if (name == "--help" || name == "-h" || (name == "help" && argc == 2)) {
        printOverview(stdout);
        return 0;
    }
    if (name == "help") {
        const Command* asked = findCommand(argv[2]);
        // Too many words are reported ahead of an unknown name: `help load save` says that help
        // takes one COMMAND.
        if (asked == nullptr || argc > 3)
            return usageError("", argc > 3 ? "help takes one COMMAND"
                                           : "unknown command '" + std::string(argv[2]) + "'");
        return printCommandHelp(*asked);
    }
    // The count is tested before argv[2] is used, so a missing shell name ends in the usage error.
    if (name == "completion")
        return argc == 3 ? printCompletion(argv[2])
                         : usageError("", "completion needs the shell's name: bash");
    if (name == "--version") {
        std::printf("zxbmp %s\n", ZXBMP_VERSION);
        return 0;
    }
    const Command* command = findCommand(name);
    if (command == nullptr)
        return usageError("", "unknown command '" + name + "'");
    Args args;
    std::string problem;
    // A copy, because the table is constant and the shared options belong to this run's parsing
    // only.
    std::vector<OptionRule> rules = command->options;
    rules.push_back({"--memory-limit", 1});
    rules.push_back({"--quiet", 0});
    rules.push_back({"-q", 0});
    // The options taken from before the command are put in front of the words after it, so one
    // parse checks both places by the same rules. For the example above the list is -q,
    // --memory-limit, 2G, a.bmp. The end, argv + argc, is still right because the loop moved both
    // by the same amount.
    std::vector<char*> rest = leading;
    rest.insert(rest.end(), argv + 2, argv + argc);
    if (!parseArgs(rules, (int)rest.size(), rest.data(), &args, &problem))
        return usageError(name, problem);
    // Comes after parsing, so a wrong option is reported even beside --help, but before the memory
    // limit, so help still prints when ZXBMP_MEMORY_LIMIT holds a bad size.
    if (args.help)
        return printCommandHelp(*command);
    int status = 0;
    if (!setMemoryLimit(name, args, &status))
        return status;
    statusSetQuiet(args.has("--quiet") || args.has("-q"));
    // Hands the output layer the status function for its notes, so base/output.h need not know
    // about the report code.
    outputSetNote(statusNote);
    // Refused instead of ignored: without --out-dir there is only a single job to run.
    if (!isBatch(args) && (args.has("-j") || args.has("--jobs")))
        return usageError(name, "-j goes with --out-dir DIR");
    // Outside a batch these commands take one input and one OUT. In `zxbmp save a.png b.png c.bmp`
    // the third word shows that several inputs were meant, so it stops before anything is written.
    if (!isBatch(args) && args.positional.size() > 2 && (name == "load" || name == "save"))
        return usageError(name, "several files need --out-dir DIR for their OUT");
    // The command runs to its end first, so the check sees all it printed, whatever status it
    // returned.
    return checkStandardOutput(runCommand(command, args, name));
}
