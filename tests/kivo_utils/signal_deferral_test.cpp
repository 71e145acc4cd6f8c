// Signal deferral: signals that arrive inside a section take effect after it.
// Handlers are process-wide, so every scenario runs in a child process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "kivo_utils/kivo_device_hold.h"
#include "kivo_utils/kivo_signal.h"
#include "tests/support/child_wait.h"
#include "tests/support/scoped_threads.h"

namespace {

std::atomic<int> g_runs[32];
std::atomic<pthread_t> g_usr1_thread;

// Stands for the host's handlers.
void host_handler(int sig, siginfo_t*, void*)
{
    if (sig == SIGUSR1)
        g_usr1_thread.store(pthread_self());
    g_runs[sig].fetch_add(1);
}

void install_host_handlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = host_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGHUP);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGUSR1})
        sigaction(s, &sa, nullptr);
}

bool host_handler_installed(int sig)
{
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_sigaction == host_handler &&
           (now.sa_flags & (SA_SIGINFO | SA_RESTART)) == (SA_SIGINFO | SA_RESTART) &&
           sigismember(&now.sa_mask, SIGHUP) == 1;
}

// Runs `body` in a child process; the child's exit code is the number of the
// first failed check (0: all passed).
int in_child(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (auto& r : g_runs)
            r.store(0);
        install_host_handlers();
        _exit(body());
    }
    const int status = vantrel_test::reapChild(pid, "the child", std::chrono::seconds(60)).status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

#define CHECK_OR(n, cond) \
    do {                  \
        if (!(cond))      \
            return n;     \
    } while (0)

TEST(SignalDeferral, TerminationSignalRunsHostHandlerOnceAfterTheWork)
{
    EXPECT_EQ(0, in_child([] {
                  CHECK_OR(1, kivo_signal_set_handling(1) == 0);
                  raise(SIGTERM);
                  CHECK_OR(2, g_runs[SIGTERM] == 0);
                  CHECK_OR(3, kivo_signal_is_fired() == SIGTERM);
                  kivo_restore_and_raise();
                  CHECK_OR(4, g_runs[SIGTERM] == 1);
                  CHECK_OR(5, kivo_signal_is_fired() == 0);
                  // The host's handlers are back exactly as they were.
                  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGUSR1})
                      CHECK_OR(6, host_handler_installed(s));
                  return 0;
              }));
}

TEST(SignalDeferral, NestedSectionsAreLeftOneAtATime)
{
    EXPECT_EQ(0, in_child([] {
                  kivo_signal_set_handling(1);
                  kivo_signal_set_handling(1);
                  raise(SIGINT);
                  kivo_restore_and_raise();  // the inner section only
                  CHECK_OR(1, g_runs[SIGINT] == 0);
                  CHECK_OR(2, kivo_signal_is_fired() == SIGINT);
                  CHECK_OR(3, !host_handler_installed(SIGINT));
                  kivo_restore_and_raise();
                  CHECK_OR(4, g_runs[SIGINT] == 1);
                  CHECK_OR(5, host_handler_installed(SIGINT));
                  return 0;
              }));
}

TEST(SignalDeferral, WrittenOutLeaveSequenceLeavesOnce)
{
    // is_fired, clear, leave, raise, leave: the way a caller without
    // kivo_restore_and_raise leaves; inside an outer section it closes only the inner one.
    EXPECT_EQ(0, in_child([] {
                  kivo_signal_set_handling(1);
                  kivo_signal_set_handling(1);
                  raise(SIGTERM);
                  int s = kivo_signal_is_fired();
                  CHECK_OR(1, s == SIGTERM);
                  kivo_signal_set_fired(0);
                  kivo_signal_set_handling(0);
                  raise(s);
                  kivo_signal_set_handling(0);
                  CHECK_OR(2, g_runs[SIGTERM] == 0);
                  CHECK_OR(3, !host_handler_installed(SIGTERM));
                  kivo_restore_and_raise();
                  CHECK_OR(4, g_runs[SIGTERM] == 1);
                  CHECK_OR(5, host_handler_installed(SIGTERM));
                  return 0;
              }));
}

TEST(SignalDeferral, LeavingWithoutSectionChangesNothing)
{
    EXPECT_EQ(0, in_child([] {
                  CHECK_OR(1, kivo_signal_set_handling(0) == 0);
                  kivo_restore_and_raise();
                  CHECK_OR(2, host_handler_installed(SIGTERM));
                  // A later section still works normally.
                  kivo_signal_set_handling(1);
                  raise(SIGQUIT);
                  CHECK_OR(3, g_runs[SIGQUIT] == 0);
                  kivo_restore_and_raise();
                  CHECK_OR(4, g_runs[SIGQUIT] == 1);
                  return 0;
              }));
}

TEST(SignalDeferral, OnlyTheLaterOfTwoSignalsIsRaised)
{
    EXPECT_EQ(0, in_child([] {
                  kivo_signal_set_handling(1);
                  raise(SIGINT);
                  raise(SIGTERM);
                  kivo_restore_and_raise();
                  CHECK_OR(1, g_runs[SIGINT] == 0);
                  CHECK_OR(2, g_runs[SIGTERM] == 1);
                  return 0;
              }));
}

TEST(SignalDeferral, DefaultActionWaitsForTheWork)
{
    // Without a host handler SIGTERM ends the process, but only after the section.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        kivo_signal_set_handling(1);
        raise(SIGTERM);
        if (write(STDOUT_FILENO, "", 0) != 0)
            _exit(2);
        kivo_restore_and_raise();
        _exit(1);  // not reached
    }
    const int status = vantrel_test::reapChild(pid, "the child", std::chrono::seconds(60)).status;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

// Cancellation is per thread: SIGUSR1 sent to one job's thread acts on that
// thread when its own work ends, whatever the other thread does.
TEST(SignalDeferral, CancellationStaysWithItsThread)
{
    EXPECT_EQ(0, in_child([] {
                  std::atomic<int> step{0};
                  std::atomic<bool> a_saw_handler_early{false};
                  pthread_t a_id{};
                  // A check that returns early lets A go on before the join.
                  vantrel_test::ScopedThreads a([&] { step = 3; });
                  a.start([&] {
                      a_id = pthread_self();
                      kivo_signal_set_handling(1);
                      step = 1;
                      while (kivo_signal_is_fired() != SIGUSR1)
                          std::this_thread::yield();
                      step = 2;  // recorded for this thread
                      while (step < 3)
                          std::this_thread::yield();
                      if (g_runs[SIGUSR1] != 0)
                          a_saw_handler_early = true;
                      kivo_restore_and_raise();  // the cancellation takes effect here
                  });
                  while (step < 1)
                      std::this_thread::yield();
                  // This thread works too, and leaves while A still works.
                  kivo_signal_set_handling(1);
                  pthread_kill(a_id, SIGUSR1);
                  while (step < 2)
                      std::this_thread::yield();
                  CHECK_OR(1, kivo_signal_is_fired() == 0);  // not this thread's signal
                  kivo_restore_and_raise();
                  CHECK_OR(2, g_runs[SIGUSR1] == 0);
                  step = 3;
                  a.joinAll();
                  CHECK_OR(3, !a_saw_handler_early);
                  CHECK_OR(4, g_runs[SIGUSR1] == 1);
                  CHECK_OR(5, pthread_equal(g_usr1_thread.load(), a_id));
                  CHECK_OR(6, host_handler_installed(SIGUSR1));
                  return 0;
              }));
}

TEST(SignalDeferral, CancellationOfAThreadOutsideAnySectionActsAtOnce)
{
    EXPECT_EQ(0, in_child([] {
                  std::atomic<int> step{0};
                  pthread_t idle_id{};
                  std::thread idle([&] {
                      idle_id = pthread_self();
                      step = 1;
                      while (step < 2)
                          std::this_thread::yield();
                  });
                  while (step < 1)
                      std::this_thread::yield();
                  kivo_signal_set_handling(1);
                  pthread_kill(idle_id, SIGUSR1);
                  while (g_runs[SIGUSR1] == 0)
                      std::this_thread::yield();  // the test's timeout bounds it
                  int seen = g_runs[SIGUSR1];
                  step = 2;
                  idle.join();
                  kivo_restore_and_raise();
                  CHECK_OR(1, seen == 1);
                  CHECK_OR(2, pthread_equal(g_usr1_thread.load(), idle_id));
                  return 0;
              }));
}

// A termination signal waits for the last open section of the process, and a
// thread leaving without a section of its own does not close another's.
TEST(SignalDeferral, TerminationWaitsForTheLastSection)
{
    EXPECT_EQ(0, in_child([] {
                  std::atomic<int> step{0};
                  vantrel_test::ScopedThreads a([&] { step = 2; });
                  a.start([&] {
                      kivo_signal_set_handling(1);
                      step = 1;
                      while (step < 2)
                          std::this_thread::yield();
                      kivo_restore_and_raise();
                  });
                  while (step < 1)
                      std::this_thread::yield();
                  kivo_signal_set_handling(0);  // this thread has no section: nothing happens
                  kivo_restore_and_raise();
                  raise(SIGTERM);
                  CHECK_OR(1, g_runs[SIGTERM] == 0);
                  step = 2;
                  a.joinAll();
                  CHECK_OR(2, g_runs[SIGTERM] == 1);
                  CHECK_OR(3, host_handler_installed(SIGTERM));
                  return 0;
              }));
}

// A checkpoint lets a recorded signal act in the middle of the work, where the
// thread holds nothing, and the work then goes on inside its sections.
TEST(SignalDeferral, CheckpointDeliversRecordedSignalsAndReentersTheSections)
{
    EXPECT_EQ(0, in_child([] {
                  kivo_signal_checkpoint();  // outside any section: nothing
                  kivo_signal_set_handling(1);
                  kivo_signal_set_handling(1);
                  kivo_signal_checkpoint();  // nothing recorded: nothing
                  CHECK_OR(1, g_runs[SIGUSR1] == 0 && g_runs[SIGTERM] == 0);
                  pthread_kill(pthread_self(), SIGUSR1);
                  raise(SIGTERM);
                  CHECK_OR(2, g_runs[SIGUSR1] == 0 && g_runs[SIGTERM] == 0);
                  kivo_signal_checkpoint();
                  CHECK_OR(3, g_runs[SIGUSR1] == 1 && g_runs[SIGTERM] == 1);
                  CHECK_OR(4, pthread_equal(g_usr1_thread.load(), pthread_self()));
                  CHECK_OR(5, kivo_signal_is_fired() == 0);
                  // Both sections are open again: signals are recorded until both close.
                  raise(SIGINT);
                  kivo_restore_and_raise();
                  CHECK_OR(6, g_runs[SIGINT] == 0);
                  kivo_restore_and_raise();
                  CHECK_OR(7, g_runs[SIGINT] == 1);
                  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGUSR1})
                      CHECK_OR(8, host_handler_installed(s));
                  return 0;
              }));
}

// A checkpoint placed between two device commands does nothing while the thread
// holds a device resource: the signal acts at the first checkpoint after the
// last release, or when the sections close.
TEST(SignalDeferral, CheckpointWaitsWhileTheThreadHoldsADeviceResource)
{
    EXPECT_EQ(0, in_child([] {
                  kivo_signal_set_handling(1);
                  kivo_device_hold_begin();
                  kivo_device_hold_begin();
                  pthread_kill(pthread_self(), SIGUSR1);
                  raise(SIGTERM);
                  kivo_signal_checkpoint();
                  CHECK_OR(1, g_runs[SIGUSR1] == 0 && g_runs[SIGTERM] == 0);
                  kivo_device_hold_end();
                  kivo_signal_checkpoint();  // still one hold
                  CHECK_OR(2, g_runs[SIGUSR1] == 0 && g_runs[SIGTERM] == 0);
                  kivo_device_hold_end();
                  kivo_signal_checkpoint();
                  CHECK_OR(3, g_runs[SIGUSR1] == 1 && g_runs[SIGTERM] == 1);
                  // Held until the section closes: the leave delivers it.
                  kivo_device_hold_begin();
                  raise(SIGINT);
                  kivo_signal_checkpoint();
                  CHECK_OR(4, g_runs[SIGINT] == 0);
                  kivo_device_hold_end();
                  kivo_restore_and_raise();
                  CHECK_OR(5, g_runs[SIGINT] == 1);
                  return 0;
              }));
}

TEST(SignalDeferral, CheckpointLeavesTerminationToAnotherThreadsWork)
{
    EXPECT_EQ(0, in_child([] {
                  std::atomic<int> step{0};
                  vantrel_test::ScopedThreads a([&] { step = 2; });
                  a.start([&] {
                      kivo_signal_set_handling(1);
                      step = 1;
                      while (step < 2)
                          std::this_thread::yield();
                      kivo_restore_and_raise();
                  });
                  while (step < 1)
                      std::this_thread::yield();
                  kivo_signal_set_handling(1);
                  raise(SIGTERM);
                  kivo_signal_checkpoint();  // the other thread still works
                  CHECK_OR(1, g_runs[SIGTERM] == 0);
                  CHECK_OR(2, kivo_signal_is_fired() == SIGTERM);
                  step = 2;
                  a.joinAll();
                  kivo_signal_checkpoint();  // now this thread's work is the only one
                  CHECK_OR(3, g_runs[SIGTERM] == 1);
                  kivo_restore_and_raise();
                  CHECK_OR(4, g_runs[SIGTERM] == 1);
                  return 0;
              }));
}

TEST(SignalDeferral, CheckpointEndsTheProcessByADefaultTermination)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        kivo_signal_set_handling(1);
        raise(SIGTERM);
        kivo_signal_checkpoint();
        _exit(1);  // not reached
    }
    const int status = vantrel_test::reapChild(pid, "the child", std::chrono::seconds(60)).status;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

TEST(SignalDeferral, MessageIsWrittenWhenASignalIsRecorded)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        install_host_handlers();
        dup2(fds[1], STDERR_FILENO);
        kivo_signal_set_msg("interrupted\n");
        kivo_signal_set_handling(1);
        raise(SIGINT);
        kivo_restore_and_raise();
        _exit(0);
    }
    close(fds[1]);
    const vantrel_test::Deadline deadline(std::chrono::seconds(60));
    std::string said;
    vantrel_test::readToEnd(fds[0], said, deadline, "the child", pid);
    close(fds[0]);
    EXPECT_EQ(0, vantrel_test::reapChild(pid, "the child", deadline).status);
    EXPECT_EQ("interrupted\n", said);
}

}  // namespace
