#include "commands/jobs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "base/threads.h"
#include "report/console.h"
#include "interface/codes.h"
#include "report/report.h"

namespace {

struct JobState {
    ConsoleCapture capture;
    int status = 0;
    bool done = false;
    bool besideOthers = false;  // other jobs ran at the same time
};

// One job on this thread, its lines gathered. A container of the command
// that runs out of memory fails this job alone.
void runJob(const BatchJob& job, size_t index, JobState* state)
{
    consoleCaptureBegin(&state->capture);
    // Beside other jobs, each PNG writer takes one thread (base/threads.h).
    tJobPngThreads = state->besideOthers ? 1 : 0;
    try {
        state->status = job(index);
    } catch (const std::bad_alloc&) {
        state->status = reportFailure("job " + std::to_string(index + 1), FLT_ERR_NOMEM,
                                      "not enough memory: the system refused it");
    }
    consoleCaptureEnd();
}

}  // namespace

uint32_t batchDefaultJobs()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

int runBatch(size_t count, uint32_t threads, const BatchJob& job)
{
    std::vector<JobState> states(count);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    size_t workerCount = threads < count ? threads : count;
    std::vector<std::thread> workers;
    auto work = [&] {
        for (;;) {
            size_t index = next.fetch_add(1);
            if (index >= count)
                return;
            states[index].besideOthers = workerCount > 1;
            runJob(job, index, &states[index]);
            std::lock_guard<std::mutex> hold(lock);
            states[index].done = true;
            finished.notify_all();
        }
    };
    for (size_t i = 0; i < workerCount; ++i)
        workers.emplace_back(work);

    int status = 0;
    for (size_t index = 0; index < count; ++index) {
        {
            // Woken by each job's end; the timed wait only guards against a
            // wake-up a thread library might lose.
            std::unique_lock<std::mutex> hold(lock);
            while (!finished.wait_for(hold, std::chrono::milliseconds(250),
                                      [&] { return states[index].done; })) {
            }
        }
        JobState& state = states[index];
        if (state.besideOthers && state.capture.lastFailure == FLT_ERR_NOMEM) {
            // The others may have held the memory it needed: once they are
            // done, it runs alone, as it would one file after another.
            for (std::thread& worker : workers)
                worker.join();
            workers.clear();
            state = JobState{};
            runJob(job, index, &state);
        }
        consolePrintCapture(state.capture);
        if (state.status != 0)
            status = 1;
        state.capture = ConsoleCapture{};
    }
    for (std::thread& worker : workers)
        worker.join();
    return status;
}

std::string batchOutputPath(const std::string& folder, const std::string& in,
                            const std::string& extension)
{
    size_t slash = in.find_last_of("/\\");
    std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    std::string out = folder;
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    return out + name + "." + extension;
}

bool batchCollision(const std::vector<std::string>& outputs, size_t* first, size_t* second)
{
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto [place, added] = seen.insert({outputs[i], i});
        if (!added) {
            *first = place->second;
            *second = i;
            return true;
        }
    }
    return false;
}
