// Many files a run: one job a file, on several threads at once. The module
// and ZXKRN serve many requests at a time; each job prints its lines whole,
// in the order of the files, and a failed job does not stop the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One file's work: its exit status (0 done, 1 a failure it has reported).
using BatchJob = std::function<int(size_t index)>;

// Threads when -j is not given: the machine's cores.
uint32_t batchDefaultJobs();

// Runs job(0) .. job(count - 1) on up to `threads` threads and prints each
// job's lines in index order as soon as the jobs before it are done. ZXKRN's
// memory limit holds for the process, so jobs running together share it: a
// job that failed for memory while others ran is run again alone once they
// are done, and a batch ends as the same files one after the other would.
// 1 when any job failed, else 0.
int runBatch(size_t count, uint32_t threads, const BatchJob& job);

// OUT of a batch job: DIR/ and IN's file name, with its extension replaced
// by `extension` ("png"), or added where it has none.
std::string batchOutputPath(const std::string& folder, const std::string& in,
                            const std::string& extension);

// Whether two jobs would write the same OUT: the first such pair, in order.
bool batchCollision(const std::vector<std::string>& outputs, size_t* first, size_t* second);
