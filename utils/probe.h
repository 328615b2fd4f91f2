#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/host.h"
#include "utils/run_log.h"

// Keeps the run log's entries of probes run side by side in the order they were declared.
class ProbeOrder {
 public:
  // The next probe's turn.
  size_t declare() { return declared_++; }
  // Returns once every probe declared before `turn` has logged its entries.
  void waitTurn(size_t turn) {
    std::unique_lock<std::mutex> hold(lock_);
    turns_.wait(hold, [&] { return logged_ == turn; });
  }
  // Lets the next probe log its entries.
  void passTurn() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++logged_;
    }
    turns_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable turns_;
  size_t declared_ = 0, logged_ = 0;
};

// When a probe reads: at once, beside the others, or when its answer is first asked.
enum class ProbeStart { AtOnce, WhenAsked };

// One read of the host. On the real host it starts at once, on a thread of its
// own, its log entries written in their declared turn; in a plan, or when asked
// to, it runs when first asked, so it stands where its answer is used.
template <typename T>
class Probe {
 public:
  Probe(ProbeOrder& order, std::function<T()> read, ProbeStart start = ProbeStart::AtOnce)
      : read_(std::move(read)), whenAsked_(host().plans() || start == ProbeStart::WhenAsked) {
    if (whenAsked_) return;
    const size_t turn = order.declare();
    auto work = [this, &order, turn] {
      {
        RunLogGroup group;
        T value = read_();
        {
          std::lock_guard<std::mutex> hold(lock_);
          value_ = std::move(value);
        }
        ready_.notify_all();
        order.waitTurn(turn);
      }
      order.passTurn();
    };
    try {
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();  // no thread to be had: read now
    }
  }
  ~Probe() {
    if (thread_.joinable()) thread_.join();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The answer, once the read has ended.
  const T& answer() {
    std::unique_lock<std::mutex> hold(lock_);
    if (whenAsked_ && !value_) value_ = read_();
    ready_.wait(hold, [&] { return value_.has_value(); });
    return *value_;
  }

 private:
  std::function<T()> read_;
  const bool whenAsked_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::optional<T> value_;
  std::thread thread_;
};
