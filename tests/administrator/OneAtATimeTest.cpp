// The one-run-at-a-time mark in-process, under names of the test's own: the
// answer 1618 only where another run holds it; a mark that cannot be made is
// a failure (1603) whose system error the log names. Wine has no private
// namespaces, so here the mark lies under its global name; on Windows the
// private namespace answers the same way.
#include "OneAtATime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "CodePage.h"
#include "RunLog.h"
#include "WineTest.h"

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

// Anybody could make an object of another kind under the global name first:
// none of ours, it blocks nothing (and ends nothing as a failure).
TEST(OneAtATime, AnObjectOfAnotherKindUnderTheNameBlocksNothing) {
    const ScopedHandle squatter(CreateEventW(nullptr, TRUE, FALSE, kTestNames.globalMutex));
    ASSERT_TRUE(squatter);
    const std::string log = LoggedBy("squatted", [] {
        const OneAtATime mark(kTestNames);
        EXPECT_TRUE(mark.Acquired());
    });
    EXPECT_NE(log.find("one run at a time: the global name is held by an object no run of ours made: ignored"),
              std::string::npos)
        << log;
}

}  // namespace
