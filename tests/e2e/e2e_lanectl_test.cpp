// The lane console as an integrator runs it: a child process that reads a
// session from standard input, against simulated devices in this process.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Runs lanectl with the given input and returns what it printed.
std::string runLanectl(const std::string& args, const std::string& input) {
    // mkstemp writes the final file name over the X's, so this must be a writable array; the same
    // buffer then serves the command line and unlink.
    char path[] = "/tmp/lanectl-input-XXXXXX";
    const int fd = ::mkstemp(path);
    // A gtest ASSERT returns without a value and would not compile in a function that returns a
    // string, so this check is an EXPECT and execution goes on after a failure.
    EXPECT_GE(fd, 0);
    ::write(fd, input.data(), input.size());
    ::close(fd);
    // The shell runs this line, so args may hold shell syntax. The redirections belong to the last
    // command in it: with "; echo" at the end of args they apply to echo, and the console's own
    // output is captured only from standard output.
    const std::string command = std::string(LANECTL_PATH) + " " + args + " < " + path + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        // Reads until end of file, so the whole output is collected before pclose waits for the
        // child to end.
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    ::unlink(path);
    return out;
}

// The list of functions is taken from the header at run time, so a newly exported function without
// a help entry fails here with no change to the test.
TEST(Lanectl, HelpListsACommandForEveryExportedFunction) {
    std::ifstream header(SDK_HEADER_PATH);
    std::stringstream text;
    text << header.rdbuf();
    const std::string h = text.str();
    const std::string help = runLanectl("", "help\n");
    int functions = 0;
    // Every "SDK_API <type> <name>(" of the header names one function.
    for (std::size_t at = h.find("SDK_API "); at != std::string::npos;
         at = h.find("SDK_API ", at + 1)) {
        // The name is the identifier that ends at the first parenthesis. For "SDK_API int
        // SearchAllDevice(" the walk back from the parenthesis stops at the space and yields
        // "SearchAllDevice".
        const std::size_t paren = h.find('(', at);
        if (paren == std::string::npos) break;
        std::size_t begin = paren;
        while (begin > at &&
               (std::isalnum(static_cast<unsigned char>(h[begin - 1])) || h[begin - 1] == '_'))
            --begin;
        const std::string name = h.substr(begin, paren - begin);
        // The 16 characters compared are exactly "SDK_API __attrib"; such a match is followed by
        // an attribute, not a function name. An empty name means that no identifier stood directly
        // before the parenthesis.
        if (name.empty() || h.compare(at, 16, "SDK_API __attrib") == 0) continue;
        ++functions;
        // With its brackets, a name cannot be matched by a longer one that merely contains it.
        EXPECT_NE(help.find("[" + name + "]"), std::string::npos) << name;
    }
    // Without a lower bound, a scan that found nothing would let the loop above pass without
    // checking a single name.
    EXPECT_GE(functions, 27);
    EXPECT_NE(help.find("SDK_ERR_UNKNOWN_DEVICE"), std::string::npos);
    for (const char* option : {"--json", "--timeout", "--echo", "--summary", "--fail-on-error",
                               "--port-offset", "--udp-target", "--bind", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// Mistakes in a command file are errors that name their line; a mistyped
// command or help topic suggests the nearest command.
TEST(Lanectl, CommandFileMistakesNameTheirLine) {
    char path[] = "/tmp/lanectl-file-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string script =
        "# a comment\nopn 1001\nsleep -5\nhelp volme\nhelp nothing-like-it\nsleep 0\n";
    ::write(fd, script.data(), script.size());
    ::close(fd);
    // The console reads the file; the shell then prints its exit status.
    const std::string out = runLanectl(std::string("--fail-on-error ") + path + "; echo rc=$?", "");
    ::unlink(path);
    const std::string file = path;
    for (const std::string& expected :
         {file + ":2: unknown command 'opn' (did you mean 'open'?)",
          file + ":3: sleep: MS must be 0 or more, got -5",
          file + ":4: help: unknown command 'volme' (did you mean 'volume'?)",
          file + ":5: help: unknown command 'nothing-like-it'; type help"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    EXPECT_EQ(out.find(":6:"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
}

class LanectlSession : public LaneTest {};

TEST_F(LanectlSession, ScriptedSessionCommandsADeviceAndPrintsCallbacks) {
    lanesim::SimConfig config;
    const uint16_t offset = offsetFor(kSlotLanectl);
    // The console is the SDK here; the devices wait for it with their back-off.
    std::ostringstream events;
    // The log holds a pointer to events and the simulator is given the log, so the declaration
    // order matters: destruction runs in reverse and the stream goes last.
    lanesim::EventLog log(&events, false);
    config.port_offset = offset;
    config.udp_port = 0;
    // The devices start before the console has run init, so early connection attempts may fail;
    // waits of 50 to 200 ms keep the retries well inside the 10-second discovery wait.
    config.link.reconnect_min_ms = 50;
    config.link.reconnect_max_ms = 200;
    lanesim::Simulator sim(config, log);
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;
    // The simulator must already be running, because its UDP port is asked for here. In the
    // session, the wait for discovery comes before "open 1001", as a command needs a registered
    // device; 4242 is an id that no device has, which gives the unknown-device result.
    const std::string out = runLanectl(
        "--json --fail-on-error --port-offset " + std::to_string(offset) +
            " --udp-target 127.0.0.1:" + std::to_string(sim.udpPort()),
        "found on\nnotify on\ninit\nwait discovery count=1 timeout=10000\nopen 1001\nclose "
        "4242\nsearch\nwait found timeout=5000\nparams 1001\nsummary\n");
    sim.stop();
    // These are plain text searches in the output, so the order of the keys and the lack of spaces
    // in the JSON lines matter.
    EXPECT_NE(out.find(R"("callback":"discovery")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("callback":"connection","device":"127.0.0.2")"), std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("command":"RemoteOperateGateOpen","name":"SDK_OK","result":0)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("name":"SDK_ERR_UNKNOWN_DEVICE","result":18)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("callback":"found")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("devicesSeen":["1001"])"), std::string::npos) << out;
    // The parameter document is printed as a string inside the JSON line, hence the escaped
    // quotes.
    EXPECT_NE(out.find(R"("command":"GetDeviceParam","document":"{\"syscfgAll\")"),
              std::string::npos)
        << out;
    // One opening, from "open 1001".
    EXPECT_EQ(sim.device(0).snapshot().state.gate_opened, 1);
    if (HasFailure()) std::cerr << "---- simulator events ----\n" << events.str();
}

}  // namespace
}  // namespace e2e
