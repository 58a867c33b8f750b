/*
 * Turns scenario text into a list of checked steps. loadScenario reads the whole file and hands it
 * to parseScenario, which cuts comments, splits each line with splitWords and then checks lanes,
 * delay, action and arguments in that order. The first error ends the parse with the line's number
 * and leaves the caller's scenario untouched. Only wait and fault have their arguments checked for
 * meaning; for the other actions the key=value form is enough.
 */
#include "lanesim/scenario.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lanesim/fault.h"

namespace lanesim {

namespace {

bool parseDelay(const std::string& word, int& out) {
    std::string digits = word;
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    // Nine digits give at most 999999999, which fits an int, so atoi below cannot overflow. Both
    // "+250" and "250" give 250.
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    out = std::atoi(digits.c_str());
    return true;
}

// The first key present, in the order cmd, barrier, auth, faults, decides alone, and the others
// are not looked at. atoi gives 0 for a text that is no number, so cmd=gate is refused.
bool isWaitCondition(const Fields& args) {
    const auto has = [&](const char* k) { return args.count(k) != 0; };
    if (has("cmd")) return std::atoi(args.at("cmd").c_str()) > 0;
    if (has("barrier")) return args.at("barrier") == "open" || args.at("barrier") == "closed";
    if (has("auth")) return args.at("auth") == "settled";
    if (has("faults")) return args.at("faults") == "spent";
    return false;
}

// Checks an action's arguments; returns an empty text when they are fine.
std::string checkArgs(const std::string& action, const Fields& args) {
    if (action == "wait" && !isWaitCondition(args)) {
        return "wait needs cmd=<code>, barrier=open|closed, auth=settled or faults=spent";
    }
    if (action == "fault") {
        std::string rule;
        // Joins the arguments into the comma-separated text that parseFaultRule reads. The map
        // yields them in key order, not file order: "b=2 a=1" becomes "a=1,b=2". The parsed rule
        // is dropped here, as only the verdict and the message count.
        for (const auto& [k, v] : args) rule += (rule.empty() ? "" : ",") + k + "=" + v;
        FaultRule parsed;
        std::string error;
        if (!parseFaultRule(rule, parsed, error)) return "fault: " + error;
    }
    return {};
}

}  // namespace

const std::vector<std::string>& scenarioActions() {
    static const std::vector<std::string> kActions = {
        "register", "login", "status", "entry", "exit",       "pay",  "event",
        "auth",     "time",  "wait",   "fault", "disconnect", "note",
    };
    return kActions;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    bool in_word = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A backslash that ends the line has nothing to escape and is kept as an ordinary
            // character.
            if (c == '\\' && i + 1 < line.size())
                current += line[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            quoted = true;
            // Marks a word even if nothing follows inside the quotes, so "" yields an empty word
            // instead of vanishing.
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // Runs of blanks add no empty words. Carriage return counts as a blank, so files with
            // CRLF line ends parse alike.
            if (in_word) words.push_back(current);
            current.clear();
            in_word = false;
        } else {
            current += c;
            in_word = true;
        }
    }
    // The last word has no blank after it; a quote left open also ends here, at the end of the
    // line.
    if (in_word) words.push_back(current);
    return words;
}

bool parseScenario(const std::string& text, const std::string& name, Scenario& out,
                   std::string& error) {
    Scenario sc;
    sc.name = name;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Captures number by reference, so a message names the line being read at that moment.
    auto fail = [&](const std::string& message) {
        error = name + ":" + std::to_string(number) + ": " + message;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        // A '#' outside quotes starts a comment.
        bool quoted = false;
        // This has to happen before splitWords, which removes the quotes that tell a quoted '#'
        // from a comment.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.erase(i);
                break;
            }
        }
        const auto words = splitWords(line);
        if (words.empty()) continue;
        if (words.size() < 3) return fail("expected <lanes> <+delay-ms> <action> [key=value ...]");
        ScenarioStep step;
        step.line = number;
        if (!parseLaneList(words[0], step.lanes)) return fail("bad lane list '" + words[0] + "'");
        if (!parseDelay(words[1], step.delay_ms)) return fail("bad delay '" + words[1] + "'");
        step.action = words[2];
        const auto& actions = scenarioActions();
        if (std::find(actions.begin(), actions.end(), step.action) == actions.end()) {
            return fail("unknown action '" + step.action + "'");
        }
        for (std::size_t i = 3; i < words.size(); ++i) {
            // Only the first '=' separates: text=a=b gives key text and value a=b. An empty value
            // is accepted, an empty key is not.
            const std::size_t eq = words[i].find('=');
            if (eq == std::string::npos || eq == 0)
                return fail("expected key=value, got '" + words[i] + "'");
            // If a key is repeated on a line, the last value wins.
            step.args[words[i].substr(0, eq)] = words[i].substr(eq + 1);
        }
        const std::string problem = checkArgs(step.action, step.args);
        if (!problem.empty()) return fail(problem);
        sc.steps.push_back(std::move(step));
    }
    // Reached only after every line has passed, so a failed parse never hands out half a scenario.
    out = std::move(sc);
    return true;
}

bool loadScenario(const std::string& path, Scenario& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read scenario file " + path;
        return false;
    }
    std::stringstream text;
    // An empty file gives an empty text and so a scenario without steps, not an error.
    text << in.rdbuf();
    return parseScenario(text.str(), path, out, error);
}

}  // namespace lanesim
