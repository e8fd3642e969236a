#pragma once
// A small scheduler for runs over many files: up to `jobs` items worked on at once, their results
// handed on in the items' order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace runs {

// Calls work(i) for each i in [0, count) on up to `jobs` threads (at least one), the items taken
// in order, and deliver(i, result) on the calling thread in index order, each as soon as it and
// every item before it are done. `work` must not throw.
template <typename Result>
void inOrder(std::size_t count, int jobs, const std::function<Result(std::size_t)> &work,
             const std::function<void(std::size_t, Result &&)> &deliver)
{
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<Result>> results(count);
    std::size_t next = 0;
    const auto worker = [&] {
        for (;;) {
            std::size_t item;
            {
                const std::lock_guard lock(mutex);
                if (next == count)
                    return;
                item = next++;
            }
            Result result = work(item);
            const std::lock_guard lock(mutex);
            results[item] = std::move(result);
            done.notify_one();
        }
    };
    std::vector<std::thread> threads;
    const std::size_t helpers = std::min<std::size_t>(count, std::size_t(std::max(jobs, 1)));
    for (std::size_t i = 0; i < helpers; ++i)
        threads.emplace_back(worker);
    for (std::size_t item = 0; item < count; ++item) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return results[item].has_value(); });
        Result result = std::move(*results[item]);
        results[item].reset();
        lock.unlock();
        deliver(item, std::move(result));
    }
    for (auto &thread : threads)
        thread.join();
}

} // namespace runs
