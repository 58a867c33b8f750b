// lanectl: drives lane devices through the SDK, one command per input line,
// and prints every callback as one line.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "console.h"
#include "sdk_api_export.h"

namespace {

// Settings from the command line. An empty file means that commands come from standard input.
struct Options {
    bool json = false;
    int timeout = 5;
    bool echo = false;
    bool summary = false;
    bool fail_on_error = false;
    std::string file;
};

// Returns false after printing the reason, which main turns into exit code 2. If several file
// names are given, the last one wins.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Checks that an argument follows. With an env name it also consumes that argument and
        // exports it to the environment; with nullptr the caller must advance i itself, as
        // --timeout does.
        auto value = [&](const char* env) {
            if (i + 1 >= argc) {
                std::cerr << "lanectl: " << a << " needs a value\n";
                return false;
            }
            if (env != nullptr) setenv(env, argv[++i], 1);
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::cout << lanectl::usageText();
            std::exit(0);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--summary") {
            o.summary = true;
        } else if (a == "--fail-on-error") {
            o.fail_on_error = true;
        } else if (a == "--timeout") {
            if (!value(nullptr)) return false;
            o.timeout = std::atoi(argv[++i]);
        } else if (a == "--port-offset") {
            if (!value("ZIRU_PORT_OFFSET")) return false;
        } else if (a == "--udp-target") {
            if (!value("ZIRU_UDP_TARGET")) return false;
        } else if (a == "--bind") {
            if (!value("ZIRU_BIND_ADDRESS")) return false;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "lanectl: unknown option " << a << " (see --help)\n";
            return false;
        } else {
            o.file = a;
        }
    }
    return true;
}

}  // namespace

// Exits with 2 for bad options or an unreadable file, with 1 for failures under --fail-on-error,
// and with 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    auto& console = lanectl::Console::instance();
    console.configure(o.json, o.timeout);
    // The SDK's callbacks find the console through the user data.
    SDK_SetUserData(&console);
    // Declared outside the if because in refers to it for the whole loop.
    std::ifstream file;
    if (!o.file.empty()) {
        file.open(o.file);
        if (!file) {
            std::cerr << "lanectl: cannot read " << o.file << '\n';
            return 2;
        }
    }
    std::istream& in = o.file.empty() ? std::cin : file;
    std::string line;
    bool any_error_result = false;
    int line_number = 0;
    while (std::getline(in, line)) {
        // Must come before execute, so that errors raised by this line carry its number.
        console.setSource(o.file, ++line_number);
        // A leading '-' marks a command whose failure is expected in a script.
        const bool tolerant = !line.empty() && line[0] == '-';
        if (tolerant) line.erase(0, 1);
        // Echo skips blank lines and lines that begin with '#'. The leading '-' is already gone,
        // so the echoed text is the command as it runs.
        if (o.echo && line.find_first_not_of(" \t\r") != std::string::npos && line[0] != '#') {
            console.note("command", line);
        }
        if (!console.execute(line)) break;
        // The '-' forgives a nonzero result code only. An error reported through fail, such as an
        // unknown command, still marks the run as failed.
        if (!tolerant) any_error_result = any_error_result || console.lastCodeFailed();
        // Cleared after tolerant lines too, or their failure would be charged to the next line.
        console.clearLastCode();
    }
    console.releasePhoto();
    // Printed before SDK_Exit, so callbacks that arrive during the shutdown are not in the
    // summary.
    if (o.summary) console.summary();
    SDK_Exit();  // an application closes its links before it ends; 16 when not started
    return o.fail_on_error && (console.failed() || any_error_result) ? 1 : 0;
}
