// vardex-devsim: a simulated Vardex device on a pseudo-terminal.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/event_log.h"
#include "devsim/event_loop.h"
#include "devsim/fault_plan.h"
#include "devsim/memory.h"
#include "devsim/options.h"
#include "devsim/pty_link.h"
#include "devsim/transmitter.h"

namespace {

using namespace vardex::devsim;

DeviceSettings deviceSettings(const Options& options) {
    DeviceSettings settings;
    settings.deviceId = options.deviceId;
    settings.bootSum = options.bootSum;
    settings.ident = options.ident;
    settings.bankIds = options.bankIds;
    settings.eraseMs = options.eraseMs;
    settings.powerCycleMs = options.powerCycleMs;
    // A path alone turns this on; the file is not opened here.
    settings.powerFromLines = !options.powerLines.empty();
    return settings;
}

// The adapter's hold on each reply; with a state file, as the host last set the adapter.
std::function<int()> adapterLatency(const Options& options) {
    // An empty function means no hold: Transmitter::reply() tests it before calling.
    if (options.latencyMs <= 0) return {};
    if (options.latencyState.empty()) return [ms = options.latencyMs] { return ms; };
    // Captures copies, so the function does not depend on options staying alive. The file is read
    // again at each call, so a changed setting counts from the next reply.
    return [ms = options.latencyMs, path = options.latencyState] {
        std::ifstream in(path);
        std::string line;
        std::string last;
        while (std::getline(in, line))
            if (line.starts_with("low_latency ")) last = line;
        // Only the last line starting with "low_latency " counts: a 1 followed later by a 0 gives
        // the full ms. A missing file leaves last empty and gives ms too. As ms is above zero
        // here, the minimum is 1.
        return last == "low_latency 1" ? std::min(ms, 1) : ms;
    };
}

// Builds the simulator, runs its loop and writes a last dump. The dump lambda refers to memory,
// options and log, so these must be declared before it and outlive its users.
int serve(const Options& options) {
    const EventLog log(options.quiet);
    DeviceMemory memory;
    memory.componentVersions = options.versions;
    FaultPlan faults(options.faults);
    Transmitter line(Pacing{options.delayMs, options.split, options.baud, adapterLatency(options)});

    auto dump = [&] {
        if (options.dumpDir.empty()) return;
        std::string error;
        // A failed dump is only logged; the run goes on.
        if (!dumpMemory(memory, options.dumpDir, error)) log.note("dump failed: " + error);
    };

    PtyLink link(options.linkPath);
    // std::endl flushes, so a program reading this output through a pipe gets the terminal's path
    // before the loop starts.
    std::cout << link.slavePath() << std::endl;

    Device device(deviceSettings(options), memory, faults, line, log, dump);
    EventLoop::installStopSignals();
    EventLoop loop(link, device, line, log, options.logFile, EventLoop::Limits{options.runs});
    // Built even with an empty path, since its constructor only stores the path; the loop follows
    // it only when one was given.
    PowerLines powerLines(options.powerLines);
    if (!options.powerLines.empty()) loop.followPowerLines(powerLines);
    loop.run();

    // Closed before the last dump, so a host still connected sees the hang-up without waiting for
    // the files.
    link.close();
    dump();
    log.note("stopped after " + std::to_string(device.completedRuns()) + " completed run(s)");
    return 0;
}

}  // namespace

// Exit status: 0 after help or a normal stop, 1 when serve() throws, for example because the
// terminal cannot be made, and 2 for bad options.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = parseOptions(args);
    switch (parsed.status) {
        case ParseResult::Status::Help:
            std::cout << usageText();
            return 0;
        case ParseResult::Status::Error:
            std::cerr << "vardex-devsim: " << parsed.error << "\n" << usageText();
            return 2;
        case ParseResult::Status::Run:
            break;
    }
    try {
        return serve(parsed.options);
    } catch (const std::exception& e) {
        std::cerr << "vardex-devsim: " << e.what() << "\n";
        return 1;
    }
}
