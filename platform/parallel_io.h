// File work done beside the thread that owns it: a file written by a thread of its own
// while the rest of it is still being made, the flushes of several files made at once,
// and the early start of the disk write of a growing file.
//
// Helper threads never pass the fault seam (sys_calls.h) themselves. The owning thread
// passes it for each call that a helper will make, in the owner's order, before it
// hands the work over (pass_seam_for_helper), and the verdict travels with the work: a
// call the seam fails is failed on the helper thread in place of the real call, and a
// kill happens before the helper could have made it. So a fault loop reaches the
// helpers' calls, and the same run fails at the same call every time.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace platform {

// Starts the writing of a growing file's data to disk every few megabytes, so that the
// final fsync has little left to wait for. Only a hint to the system: a failure is not
// reported (it shows again at the fsync).
class write_back {
  public:
    // Bytes written between two starts, unless set otherwise.
    static constexpr off_t default_step = off_t(4) << 20;

    // The range whose writing is to start.
    struct range {
        off_t from = 0;
        off_t count = 0;
    };

    // Starts counting again (a new file).
    void reset() { written_ = started_to_ = 0; }
    // Starts the writing every step bytes (more than 0): a smaller step for a file that
    // is made faster than the disk takes it, so that the disk starts early and stays busy.
    void set_step(off_t step) { step_ = step; }
    // After count more bytes reached the file open on fd: starts the writing of what was
    // not started yet when a step is full. Passes the seam on the calling thread.
    void wrote(int fd, off_t count);
    // The same for bytes a helper thread writes: called by the owning thread when it
    // hands count more bytes over. True when, once they are written, the helper is to
    // start the writing of due (through start_for_owner); the seam has been passed for
    // that call already.
    bool due_after(off_t count, range& due);
    // The helper's call, for a range that due_after() gave.
    static void start_for_owner(int fd, const range& due);

  private:
    // True, with due set, when a step is full; advances the start.
    bool take_due(off_t count, range& due);

    off_t step_ = default_step;
    off_t written_ = 0;    // bytes that reached (or were handed over to) the file
    off_t started_to_ = 0; // bytes whose writing to disk was started
};

// fsync() of several descriptors together, on a few threads, so that the disk works on
// them at once. The seam sees the calls one after another, in order, all before any is
// made; a call it fails is failed by the thread that takes that descriptor. errors[i]
// becomes 0, or the errno of the fsync of fds[i].
void sys_fsync_all(const std::vector<int>& fds, std::vector<int>& errors);

// The same flushes made while the caller goes on with other work: start() passes the seam
// for each of them, in order, and hands them to the threads; finish() waits for them.
// The caller keeps the descriptors open until then and does not rely on their files
// being on disk before finish() says so. The threads are a few kept for the life of the
// process and shared by every batch (a forked child starts its own), so that a run's
// many small batches start no threads of their own.
class fsync_batch {
  public:
    fsync_batch() = default;
    ~fsync_batch(); // waits for the flushes still being made
    fsync_batch(const fsync_batch&) = delete;
    fsync_batch& operator=(const fsync_batch&) = delete;
    // Starts the flushes of fds (one batch at a time). caller_helps says that the caller
    // waits at once (the threads make them all the same).
    void start(const std::vector<int>& fds, bool caller_helps = false);
    // Waits until every flush is made; errors[i] as in sys_fsync_all.
    void finish(std::vector<int>& errors);

  private:
    friend struct flush_pool;

    std::vector<int> fds_;
    std::vector<int> verdicts_;
    std::vector<int> errors_;
    std::size_t taken_ = 0;              // flushes a thread has taken on
    std::size_t made_ = 0;               // flushes made
    fsync_batch* queued_next_ = nullptr; // the next batch waiting for threads
    bool pending_ = false;
};

// Writes the bytes handed to it, in order, at the end of the file open on a descriptor,
// on a thread of its own, so that the caller can go on making the next ones. The seam
// sees each write when its bytes are handed over, in the caller's order; a failure,
// injected or real, shows at finish(). The file's writing to disk is started every few
// megabytes (write_back).
class background_writer {
  public:
    background_writer();
    ~background_writer(); // waits for the thread; what was not written stays unwritten
    background_writer(const background_writer&) = delete;
    background_writer& operator=(const background_writer&) = delete;
    // False when no thread can be started (the caller then writes itself).
    bool start(int fd);
    // Hands bytes over; waits while too many wait to be written.
    void write(std::string bytes);
    // A string whose bytes were written, emptied but with its room kept for the next
    // bytes (an empty string when none is free).
    std::string spare();
    // Waits until everything handed over is written; false (errno set) when a write
    // failed.
    bool finish();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace platform
