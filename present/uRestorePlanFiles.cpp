#include "uRestorePlanFiles.h"

#include "uTextConvert.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One named folder and everything below it, one folder at a time, so that a folder that
// cannot be read is named and skipped and the rest is still searched. Links to folders are
// not followed: they can lead in a circle, or out of the tree the user named.
void SearchFolder(const std::string& root, TPlanInputs& found,
                  const std::function<void(const std::string&)>& beforeFolder)
{
    std::vector<std::string> files;
    std::vector<TPlanSkipped> problems;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        if (beforeFolder)
            beforeFolder(folder);
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            problems.push_back({folder, "folder skipped: " + error.message()});
            continue;
        }
        std::vector<std::string> subfolders;
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const std::string path = it->path().string();
            std::error_code kindError;
            const fs::file_status own = it->symlink_status(kindError);
            if (kindError) {
                problems.push_back({path, "skipped: " + kindError.message()});
                continue;
            }
            if (fs::is_symlink(own)) {
                const fs::file_status target = fs::status(it->path(), kindError);
                if (!kindError && fs::is_directory(target))
                    problems.push_back({path, "folder skipped: a link to a folder, not followed"});
                else if (!kindError && fs::is_regular_file(target))
                    files.push_back(path);
                continue;
            }
            if (fs::is_directory(own))
                subfolders.push_back(path);
            else if (fs::is_regular_file(own))
                files.push_back(path);
        }
        if (error)
            problems.push_back({folder, "folder read only in part: " + error.message()});
        // Taken from the back: the subfolders are searched in the order of their names.
        std::sort(subfolders.rbegin(), subfolders.rend());
        pending.insert(pending.end(), subfolders.begin(), subfolders.end());
    }
    std::sort(files.begin(), files.end());
    std::sort(problems.begin(), problems.end(),
              [](const TPlanSkipped& a, const TPlanSkipped& b) { return a.File < b.File; });
    found.Files.insert(found.Files.end(), files.begin(), files.end());
    found.Problems.insert(found.Problems.end(), problems.begin(), problems.end());
}

}  // namespace

TPlanInputs FindPlanInputs(const std::vector<std::string>& inputs,
                           const std::function<void(const std::string&)>& beforeFolder)
{
    TPlanInputs found;
    for (const std::string& input : inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (error || !fs::exists(status)) {
            found.Problems.push_back({input, error ? error.message() : "No such file or directory"});
            continue;
        }
        if (!fs::is_directory(status)) {
            found.Files.push_back(input);
            continue;
        }
        SearchFolder(input, found, beforeFolder);
    }
    return found;
}

std::vector<TPlanFile> ReadPlanFiles(const std::vector<std::string>& files, unsigned threads,
                                     const TPlanReadCallback& onRead)
{
    std::vector<TPlanFile> read(files.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex progress;
    size_t done = 0;
    // A failure on a worker (memory running out, above all) must reach the caller as it
    // would on one thread, not end the program from inside the pool.
    std::exception_ptr failure;
    auto worker = [&] {
        try {
            for (size_t i = next++; i < files.size(); i = next++) {
                read[i].Path = files[i];
                if (stop) {
                    read[i].Report.Cancelled = true;
                    continue;
                }
                read[i].Report = ReadBackupFile(FileNameToUtf16(files[i]));
                const std::lock_guard lock(progress);
                ++done;
                if (onRead && !onRead(read[i], done, files.size()))
                    stop = true;
            }
        } catch (...) {
            const std::lock_guard lock(progress);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    const unsigned count = std::clamp<unsigned>(threads, 1, std::max<size_t>(1, files.size()));
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < count; ++t)
        pool.emplace_back(worker);
    worker();
    pool.clear();  // every reader done before the reports are handed out
    if (failure)
        std::rethrow_exception(failure);
    return read;
}
