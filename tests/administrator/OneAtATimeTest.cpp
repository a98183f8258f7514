// The one-run-at-a-time mark in-process, under names of the test's own: the
// answer 1618 only where another run holds it; a mark that cannot be made is
// a failure (1603) whose system error the log names. Wine has no private
// namespaces, so here the mark lies under its global name; on Windows the
// private namespace answers the same way.
#include "common/OneAtATime.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/CodePage.h"
#include "common/RunLog.h"
#include "tests/support/WineTest.h"

namespace {

using wine_test::MakeTempFolder;
using wine_test::ReadFileText;

constexpr OneRunNames kTestNames = {L"Kelvane-Morrant-Test", L"Kelvane-Morrant-Test",
                                    L"Kelvane-Morrant-Test\\OneAtATime", L"Global\\Kelvane-Morrant-Test-OneAtATime"};
// Below a directory of the object namespace that does not exist: neither
// name can be made.
constexpr OneRunNames kUnmakeable = {L"Kelvane-Morrant-Test", L"Kelvane-Morrant-Test",
                                     L"Kelvane-Morrant-Test\\No such directory\\OneAtATime",
                                     L"Global\\No such directory\\OneAtATime"};

// What a second run, in a thread of its own (a mutex lets its own holder in
// again), answers.
OneAtATime::State AnswerOfAnotherRun(const OneRunNames& names) {
    OneAtATime::State answer = OneAtATime::State::Failed;
    std::thread run([&] { answer = OneAtATime(names).Answer(); });
    run.join();
    return answer;
}

// The log's text from `run` on, which runs with a log of its own.
template <typename Run>
std::string LoggedBy(const std::string& name, Run run) {
    const std::string path = MakeTempFolder("one-run") + "\\" + name + ".log";
    EXPECT_TRUE(run_log::Open(code_page::ToWide(path, CP_ACP)));
    run();
    run_log::Finish(Outcome::Done);
    return ReadFileText(path);
}

TEST(OneAtATime, OnlyARunThatHoldsTheMarkGives1618) {
    const std::string log = LoggedBy("held", [] {
        {
            const OneAtATime first(kTestNames);
            ASSERT_TRUE(first.Acquired());
            EXPECT_EQ(AnswerOfAnotherRun(kTestNames), OneAtATime::State::HeldByAnother);
            std::thread second([] {
                const OneAtATime blocked(kTestNames);
                EXPECT_TRUE(blocked.HeldByAnother());
                EXPECT_EQ(ExitCodeOf(blocked.Refusal()), 1618);
            });
            second.join();
        }
        // Released with its holder.
        EXPECT_EQ(AnswerOfAnotherRun(kTestNames), OneAtATime::State::Acquired);
    });
    EXPECT_NE(log.find("one run at a time: held by another Kelvane or Morrant"), std::string::npos) << log;
}

TEST(OneAtATime, AMarkThatCannotBeMadeIsAFailureAndTheLogSaysWhy) {
    const std::string log = LoggedBy("unmakeable", [] {
        const OneAtATime mark(kUnmakeable);
        EXPECT_EQ(mark.Answer(), OneAtATime::State::Failed);
        EXPECT_EQ(ExitCodeOf(mark.Refusal()), 1603);
    });
    EXPECT_NE(
        log.find("one run at a time: the mutex cannot be opened, error " + std::to_string(ERROR_PATH_NOT_FOUND) + ": "),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("held by another"), std::string::npos) << log;
}

// Without private namespaces anybody can make the global name first. What
// stands there and is none of ours hides whether a run of ours works: the
// run fails (never 1618, which tools retry for ever), and the log says whose
// the object is. Every process here runs as the prefix's one user, so another
// account's mutex stands in with an owner that no run of ours sets.
TEST(OneAtATime, AnythingOfOthersUnderTheGlobalNameIsAFailure) {
    struct Case {
        const char* what;
        std::function<ScopedHandle()> squat;
        std::vector<std::string> said;  // what the log says of it
    };
    const auto mutexWith = [](const wchar_t* access) {
        ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(access, SDDL_REVISION_1, descriptor.Receive(),
                                                                         nullptr));
        SECURITY_ATTRIBUTES security = {sizeof security, descriptor.Get(), FALSE};
        return ScopedHandle(CreateMutexW(&security, FALSE, kTestNames.globalMutex));
    };
    const Case cases[] = {
        {"an event",
         [] { return ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, kTestNames.globalMutex)); },
         {"the global name is held by an object of another kind than a mutex, which no run of ours made; the run "
          "stops"}},
        {"a mutex of Everyone",
         [&] { return mutexWith(L"O:WDD:(A;;GA;;;WD)"); },
         {"the global name is held by a mutex of the account ", " (S-1-1-0), which no run of ours made"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedHandle squatter = c.squat();
        ASSERT_TRUE(squatter);
        const std::string log = LoggedBy("squatted", [] {
            const OneAtATime mark(kTestNames);
            EXPECT_EQ(mark.Answer(), OneAtATime::State::Failed);
            EXPECT_EQ(ExitCodeOf(mark.Refusal()), 1603);
        });
        for (const std::string& part : c.said)
            EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
        EXPECT_EQ(log.find("one run at a time: taken"), std::string::npos) << log;
    }
    // Ours again once the squatter is gone.
    EXPECT_EQ(AnswerOfAnotherRun(kTestNames), OneAtATime::State::Acquired);
}

}  // namespace
