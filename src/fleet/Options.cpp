/*
 * Turns the command line of the multi-unit and script modes into one Command, and builds the
 * command line that a parent hands to a worker for one port. parseCommand first lets --help win
 * outright, then walks the arguments once. Each argument is either a switch from switchFlag or an
 * option with a value from givenFlag; a value is checked by takeValue and its port, list, rate and
 * number helpers. The first bad argument refuses the whole line. Once every argument is read,
 * conflict checks how the options combine, and the mode follows from --list, --all or --port, in
 * that order.
 */
#include "Options.h"

#include <cctype>
#include <cstring>

#include "KestraneFwUpgrade.h"
#include "SystemPorts.h"

namespace fleet {

// Defined outside the unnamed namespace so that it matches the extern declaration in Options.h.
const char* const kUsageLine =
    "Usage: KestraneFwUpgrade --list [--ports LIST] [--exclude LIST] [--json] [--log FILE]\n"
    "       KestraneFwUpgrade --all [--ports LIST] [--exclude LIST] [--force] [--retry N] [--json] [--log FILE]\n"
    "       KestraneFwUpgrade --port P [--baud B] [--force] [--json] [--log FILE]\n"
    "       KestraneFwUpgrade --list --port P [--baud B] [--json] [--log FILE]\n"
    "       KestraneFwUpgrade --help | --version\n";

namespace {

// "\\.\COM%d" must fit the serial module's 16 characters: eight digits at most.
const long kHighestPort = 99999999;
// The largest --retry value; 0 is accepted separately in takeValue, because numberOf gives 0 for
// "0".
const int kMostRetries = 9;

// Only ASCII digits count, so a sign, a space or an empty text is not a number.
bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number without sign or leading zero, up to limit; 0 when it is not one.
long numberOf(const std::string& text, long limit) {
    // At most nine digits keeps std::stol within range even where long has 32 bits. A leading zero
    // refuses both "0" and "03". For example, "115200" gives 115200 and "0115200" gives 0.
    if (!isDigits(text) || text[0] == '0' || text.size() > 9) return 0;
    const long value = std::stol(text);
    return value <= limit ? value : 0;
}

// Only the text is upper-cased, so head must already be upper case, as "COM" and the device prefix
// are.
bool startsWithNoCase(const std::string& text, const char* head) {
    const size_t length = strlen(head);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != head[i]) return false;
    return true;
}

// 3, COM3, com3 or \\.\COM3; 0 when it is none of them.
int comNumber(const std::string& value) {
    // The two prefixes are stripped in turn, so "\\.\COM3" becomes "COM3" and then "3". "\\.\3" is
    // also accepted, and "COM0" gives 0, so it is refused.
    std::string number = value;
    if (startsWithNoCase(number, "\\\\.\\")) number = number.substr(4);
    if (startsWithNoCase(number, "COM")) number = number.substr(3);
    return static_cast<int>(numberOf(number, kHighestPort));
}

// The wording of refusals follows whether this platform opens device paths.
std::string portForms() {
    return acceptsDevicePaths() ? "a COM number (3 or COM3) or a device path such as /dev/serial/by-id/..."
                                : "a COM number (3 or COM3)";
}

// One port of --port, or an item of --ports and --exclude.
bool takePort(const std::string& value, PortChoice& port) {
    // A COM number is tried first. A value with a slash is kept as given only where device paths
    // are accepted, and then number stays 0.
    port.number = comNumber(value);
    if (port.number > 0) return true;
    if (value.find('/') != std::string::npos && acceptsDevicePaths()) {
        port.path = value;
        return true;
    }
    return false;
}

// A list of ports: items separated by commas, each a port or a range of COM numbers
// (1-8, COM1-COM8).
bool takePortList(const std::string& name, const std::string& value, std::vector<PortChoice>& ports,
                  std::string& why) {
    // Looping while from <= size also visits an empty last item: "3," gives "3" and then "", and
    // the empty item is refused. Setting from past the end stops the loop after the final item.
    // Ports are not deduplicated, so "3,3" adds COM3 twice.
    size_t from = 0;
    while (from <= value.size()) {
        const size_t comma = value.find(',', from);
        const std::string item = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        from = comma == std::string::npos ? value.size() + 1 : comma + 1;
        const size_t dash = item.find('-');
        PortChoice port;
        // A single port is tried before a range, so a device path that contains a dash is taken as
        // a path.
        if (takePort(item, port)) {
            ports.push_back(port);
            continue;
        }
        const int first = dash == std::string::npos ? 0 : comNumber(item.substr(0, dash));
        const int last = dash == std::string::npos ? 0 : comNumber(item.substr(dash + 1));
        // For example, "COM1-COM8" gives first 1 and last 8 and adds COM1 to COM8. A reversed
        // range, or one of 4096 numbers or more, is refused.
        if (first > 0 && last >= first && last - first < 4096) {
            for (int number = first; number <= last; ++number) ports.push_back({number, ""});
            continue;
        }
        why = name + " takes ports separated by commas, each " + portForms() + " or a range such as COM1-COM8, not \"" +
              item + "\"";
        return false;
    }
    return true;
}

bool takeBaud(const std::string& value, Command& command) {
    // Only a rate that equals an entry of SearchBaudRates is accepted; any other text gives 0 and
    // matches none of them.
    const long rate = numberOf(value, 4000000);
    for (const int searched : SearchBaudRates) {
        if (rate == searched) {
            command.baud = searched;
            return true;
        }
    }
    command.whyRefused = "--baud takes one of the rates a unit runs at, 115200, 9600, 57600, 4800, 2400 or 1200, not \"" +
                         value + "\"";
    return false;
}

Command refuse(const std::string& why) {
    Command command;
    command.mode = Mode::Refused;
    command.whyRefused = why;
    return command;
}

// What the parse records that Command does not hold: the mode switches, plus the presence of
// valued options, used to catch repeats and conflicts.
struct Flags {
    bool list = false;
    bool all = false;
    bool version = false;
    bool baudGiven = false;
    bool portsGiven = false;
    bool excludeGiven = false;
    bool retryGiven = false;
    bool logGiven = false;
};

// Takes the value of an option that has one; false with the reason when it does not fit.
bool takeValue(const std::string& name, const std::string& value, Command& command) {
    // givenFlag lets only six names reach here, so whatever is not matched above is --log.
    if (name == "--port") {
        if (takePort(value, command.port)) return true;
        command.whyRefused = "--port takes " + portForms() + ", not \"" + value + "\"";
        return false;
    }
    if (name == "--baud") return takeBaud(value, command);
    if (name == "--ports") return takePortList(name, value, command.ports, command.whyRefused);
    if (name == "--exclude") return takePortList(name, value, command.excluded, command.whyRefused);
    if (name == "--retry") {
        // "0" is tested by itself because numberOf refuses it; "09" is still refused.
        if (value == "0" || numberOf(value, kMostRetries) > 0) {
            command.retries = static_cast<int>(value == "0" ? 0 : numberOf(value, kMostRetries));
            return true;
        }
        command.whyRefused = "--retry takes a number of retries from 0 to 9, not \"" + value + "\"";
        return false;
    }
    // --log
    if (value.empty()) {
        command.whyRefused = "--log needs a file name";
        return false;
    }
    command.logPath = value;
    return true;
}

// A null result means the name takes no value or is unknown. A non-null one points to where a
// repeat of the option is detected.
bool* givenFlag(const std::string& name, Command& command, Flags& flags) {
    if (name == "--port") return &command.portGiven;
    if (name == "--baud") return &flags.baudGiven;
    if (name == "--ports") return &flags.portsGiven;
    if (name == "--exclude") return &flags.excludeGiven;
    if (name == "--retry") return &flags.retryGiven;
    if (name == "--log") return &flags.logGiven;
    return nullptr;
}

bool* switchFlag(const std::string& name, Command& command, Flags& flags) {
    if (name == "--list") return &flags.list;
    if (name == "--all") return &flags.all;
    if (name == "--json") return &command.json;
    if (name == "--version") return &flags.version;
    if (name == "--force") return &command.force;
    return nullptr;
}

// What the options ask for together; "" when they go together.
std::string conflict(const Command& command, const Flags& flags) {
    // The checks run in order and only the first conflict is reported. For example, --ports
    // together with --port gives "--ports goes with --list or --all". --list with --port is
    // allowed, to list one port.
    if (flags.list && flags.all) return "--list and --all do not go together";
    if (flags.all && command.portGiven) return "--all finds its ports itself: it takes no --port (--ports limits it)";
    if (flags.baudGiven && !command.portGiven) return "--baud goes with --port";
    // When both --ports and --exclude are misplaced, the message names --ports.
    if ((flags.portsGiven || flags.excludeGiven) && (command.portGiven || !(flags.list || flags.all)))
        return std::string(flags.portsGiven ? "--ports" : "--exclude") + " goes with --list or --all";
    if (command.force && flags.list) return "--force goes with --port or --all: --list uploads nothing";
    if (flags.retryGiven && !flags.all) return "--retry goes with --all";
    return "";
}

}  // namespace

Command parseCommand(const std::vector<std::string>& arguments) {
    // --help anywhere wins, so that asking for help never starts anything.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            Command help;
            help.mode = Mode::Help;
            return help;
        }
    }
    Command command;
    Flags flags;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool valueAttached = false;
        // Only arguments that start with "--" are split, at the first '='. So "--port=COM3" gives
        // name "--port" and value "COM3", and "--log=a=b" gives value "a=b".
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            valueAttached = true;
        }
        if (bool* const flag = switchFlag(name, command, flags)) {
            if (valueAttached) return refuse(name + " takes no value");
            // Repeating a switch is refused, even a harmless one such as --json.
            if (*flag) return refuse(name + " is given twice");
            *flag = true;
            continue;
        }
        bool* const given = givenFlag(name, command, flags);
        if (!given) return refuse("unknown argument \"" + arguments[i] + "\"");
        // The repeat is caught before the value is read, so the message does not depend on the
        // second value.
        if (*given) return refuse(name + " is given twice");
        *given = true;
        if (!valueAttached) {
            if (i + 1 >= arguments.size()) return refuse(name + " needs a value");
            // The next argument is taken whatever it looks like, so "--log --json" logs to a file
            // named "--json".
            value = arguments[++i];
        }
        // refuse builds a fresh Command, so nothing parsed before the bad value survives.
        if (!takeValue(name, value, command)) return refuse(command.whyRefused);
    }
    // --version outranks conflicts. It does not outrank an unknown argument or a bad value,
    // because those have already returned.
    if (flags.version) {
        command.mode = Mode::Version;
        return command;
    }
    const std::string why = conflict(command, flags);
    if (!why.empty()) return refuse(why);
    // --list takes precedence over --port, so "--list --port P" lists that port instead of
    // upgrading it.
    if (flags.list) {
        command.mode = Mode::List;
    } else if (flags.all) {
        command.mode = Mode::All;
    } else if (command.portGiven) {
        command.mode = Mode::Port;
    } else if (command.force) {
        return refuse("--force goes with --port or --all");
    } else {
        // conflict and the --force test leave only --json, --log or nothing at all to get here;
        // --json is named whenever it was given.
        return refuse(std::string(command.json ? "--json" : "--log") + " goes with --list, --port or --all");
    }
    return command;
}

// Gives a command line that parseCommand takes back as List or Port mode. --port and --json are
// always present. A baud of 0 leaves out --baud, so the worker searches every rate, and --force is
// dropped when listing because conflict would refuse it.
std::vector<std::string> workerArguments(bool listing, const std::string& port, int baud, bool force) {
    std::vector<std::string> arguments;
    if (listing) arguments.push_back("--list");
    arguments.push_back("--port");
    arguments.push_back(port);
    if (baud > 0) {
        arguments.push_back("--baud");
        arguments.push_back(std::to_string(baud));
    }
    if (force && !listing) arguments.push_back("--force");
    arguments.push_back("--json");
    return arguments;
}

}  // namespace fleet
