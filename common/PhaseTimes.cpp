#include "common/PhaseTimes.h"

#include "core/text/Digits.h"

#include <windows.h>

#include <vector>

namespace phase_times {
namespace {

constexpr char kVariable[] = "KELVANE_PHASE_TIMES";

struct Phase {
    std::string name;
    double milliseconds;
};

struct Recorder {
    bool enabled = false;
    bool started = false;
    LARGE_INTEGER frequency{};
    LARGE_INTEGER last{};
    std::vector<Phase> phases;
    std::vector<Phase> asides;  // phases that run across the others
    double pendingAside = 0;    // of the phase under way
};

Recorder& TheRecorder() {
    static Recorder recorder = [] {
        Recorder r;
        char value[8] = {};
        const DWORD length = GetEnvironmentVariableA(kVariable, value, sizeof value);
        r.enabled = length == 1 && value[0] == '1';
        return r;
    }();
    return recorder;
}

// Milliseconds from the process's creation until now, in system time: the
// part of the start that runs before the program's own code.
double SinceProcessCreation() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // The precise clock where the system has it; the plain one ticks in milliseconds.
    using PreciseTime = void(WINAPI*)(LPFILETIME);
    const auto precise = reinterpret_cast<PreciseTime>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    if (precise != nullptr)
        precise(&now);
    else
        GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER from, to;
    from.LowPart = created.dwLowDateTime;
    from.HighPart = created.dwHighDateTime;
    to.LowPart = now.dwLowDateTime;
    to.HighPart = now.dwHighDateTime;
    return to.QuadPart > from.QuadPart ? static_cast<double>(to.QuadPart - from.QuadPart) / 10000.0 : 0;
}

}  // namespace

bool Enabled() {
    return TheRecorder().enabled;
}

void Mark(const std::string& name) {
    Recorder& r = TheRecorder();
    if (!r.enabled)
        return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (!r.started) {
        QueryPerformanceFrequency(&r.frequency);
        r.phases.push_back({name, SinceProcessCreation()});
        r.started = true;
    } else {
        r.phases.push_back({name, static_cast<double>(now.QuadPart - r.last.QuadPart) * 1000.0 /
                                          static_cast<double>(r.frequency.QuadPart) -
                                      r.pendingAside});
    }
    r.pendingAside = 0;
    r.last = now;
}

void Aside(const std::string& name, double milliseconds) {
    Recorder& r = TheRecorder();
    if (!r.enabled)
        return;
    r.pendingAside += milliseconds;
    for (Phase& phase : r.asides) {
        if (phase.name == name) {
            phase.milliseconds += milliseconds;
            return;
        }
    }
    r.asides.push_back({name, milliseconds});
}

void Report() {
    Recorder& r = TheRecorder();
    if (!r.enabled)
        return;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    // "phase <name, 32 wide> <milliseconds, 9 wide> ms", one line each.
    std::string text;
    auto line = [&text](const std::string& name, double milliseconds) {
        const std::string figure = Hundredths(milliseconds);
        text += "phase " + name + std::string(name.size() < 32 ? 32 - name.size() : 0, ' ') + " " +
                std::string(figure.size() < 9 ? 9 - figure.size() : 0, ' ') + figure + " ms\r\n";
    };
    double total = 0;
    std::vector<Phase> all = r.phases;
    all.insert(all.end(), r.asides.begin(), r.asides.end());
    for (const Phase& phase : all) {
        line(phase.name, phase.milliseconds);
        total += phase.milliseconds;
    }
    line("(sum)", total);
    DWORD written = 0;
    WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace phase_times
