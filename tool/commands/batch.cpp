/*
 * Turns one command line with many inputs into a series of one-file runs. What can be refused from
 * the arguments alone, from the job count to two inputs sharing an output path, is refused before
 * the folder is looked at or an input is copied. The lambda job then gives each input its own Args
 * and passes it through runRecorded, which also wraps a single run. The lists that job reads by
 * index are complete before the first run starts.
 */
#include "commands/batch.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "commands/jobs.h"
#include "commands/commands.h"
#include "input/input.h"
#include "interface/codes.h"
#include "report/report.h"
#include "report/request.h"

// Options of the batch itself, which the one-file command does not take.
static const char* const kBatchOptions[] = {"--out-dir", "--to", "-j", "--jobs"};

int runRecorded(const std::string& command, const Args& args, int (*run)(const Args&))
{
    RequestRecord record;
    record.kind = command == "save"          ? REQUEST_SAVE
                  : command == "delete-page" ? REQUEST_DELETE_PAGE
                                             : REQUEST_LOAD;
    record.json = args.has("--json");
    if (!args.positional.empty())
        record.file = args.positional[0];
    // For delete-page the second positional is N, otherwise it is OUT. An N that does not parse is
    // not refused here, because runDeletePage parses it again and reports it.
    if (args.positional.size() > 1 && record.kind == REQUEST_DELETE_PAGE)
        parseInt(args.positional[1], &record.page);
    else if (args.positional.size() > 1 && !args.has("--discard"))
        record.out = args.positional[1];
    // The record is declared before the scope, so it outlives it, and requestEnd runs while the
    // scope is still in place.
    RequestScope scope(&record);
    int status = run(args);
    requestEnd(status);
    return status;
}

bool isBatch(const Args& args)
{
    return args.has("--out-dir");
}

static bool jobCount(const Args& args, uint32_t* jobs)
{
    *jobs = batchDefaultJobs();
    const char* names[] = {"-j", "--jobs"};
    // The default stands when neither spelling is given. If both are, --jobs is parsed last and
    // wins; 0 is refused under either.
    for (const char* name : names)
        if (args.has(name) && (!parseUnsigned(args.value(name), jobs) || *jobs < 1))
            return false;
    return true;
}

int runBatchCommand(const std::string& command, const Args& args, int (*run)(const Args&),
                    OutExtension extension)
{
    const std::string& folder = args.value("--out-dir");
    if (args.positional.empty())
        return usageError(command, command + " --out-dir DIR needs at least one FILE");
    uint32_t jobs;
    if (!jobCount(args, &jobs))
        return usageError(command, "-j needs a number of jobs, 1 or more");
    std::string problem;
    std::string ext = extension(args, &problem);
    if (ext.empty())
        return usageError(command, problem);
    std::vector<std::string> outputs;
    for (const std::string& in : args.positional) {
        if (in == "-")
            return usageError(command, "standard input (-) has no name to give its OUT in "
                                       "--out-dir: name OUT instead");
        outputs.push_back(batchOutputPath(folder, in, ext));
    }
    size_t first, second;
    if (batchCollision(outputs, &first, &second))
        return usageError(command, args.positional[first] + " and " + args.positional[second] +
                                       " would both write " + outputs[first]);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return reportFailure(folder, FLT_ERR_OPEN,
                             std::string("the folder for OUT cannot be reached: ") +
                                 std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return reportFailure(folder, FLT_ERR_OPEN, "--out-dir needs a folder; this is a file");

    Args one = args;
    // Each file's run must look like a plain one-file command, so the options that only the batch
    // understands are taken out of the copy.
    for (const char* name : kBatchOptions)
        one.options.erase(name);
    // Inputs that are no regular file are copied here, one after another:
    // the jobs then only look their copies up.
    std::vector<bool> spooled(args.positional.size(), true);
    for (size_t i = 0; i < args.positional.size(); ++i)
        spooled[i] = spoolInput(args.positional[i]) == 0;
    auto job = [&](size_t index) {
        if (!spooled[index])
            return 1;
        Args file = one;
        file.positional = {args.positional[index], outputs[index]};
        return runRecorded(command, file, run);
    };
    // The options are the same for every file: the first file runs alone,
    // so that a usage error is told once and ends the batch.
    int firstStatus = job(0);
    // Only status 2 stops here. A first file that fails with 1 does not keep the others from
    // running.
    if (firstStatus == 2 || args.positional.size() == 1)
        return firstStatus;
    // File 0 is already done, so the indexes are shifted by one: with 5 files, runBatch gets 4 and
    // its index 3 runs file 4.
    int rest = runBatch(args.positional.size() - 1, jobs,
                        [&](size_t index) { return job(index + 1); });
    return firstStatus != 0 || rest != 0 ? 1 : 0;
}
