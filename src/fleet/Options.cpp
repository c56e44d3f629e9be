#include "Options.h"

#include <cctype>
#include <cstring>

#include "KestraneFwUpgrade.h"
#include "SystemPorts.h"

namespace fleet {

namespace {

// "\\.\COM%d" must fit the serial module's 16 characters: eight digits at most.
const long kHighestPort = 99999999;

bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number without sign or leading zero, up to limit; 0 when it is not one.
long numberOf(const std::string& text, long limit) {
    if (!isDigits(text) || text[0] == '0' || text.size() > 9) return 0;
    const long value = std::stol(text);
    return value <= limit ? value : 0;
}

bool startsWithNoCase(const std::string& text, const char* head) {
    const size_t length = strlen(head);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != head[i]) return false;
    return true;
}

// 3, COM3, com3 or \\.\COM3 on every system; on Linux also a device path.
bool takePort(const std::string& value, Command& command) {
    std::string number = value;
    if (startsWithNoCase(number, "\\\\.\\")) number = number.substr(4);
    if (startsWithNoCase(number, "COM")) number = number.substr(3);
    command.portNumber = static_cast<int>(numberOf(number, kHighestPort));
    if (command.portNumber > 0) return true;
    if (value.find('/') != std::string::npos && acceptsDevicePaths()) {
        command.portPath = value;
        return true;
    }
    command.whyRefused = "--port takes a COM number (3 or COM3)" +
                         std::string(acceptsDevicePaths() ? " or a device path such as /dev/serial/by-id/..." : "") +
                         ", not \"" + value + "\"";
    return false;
}

bool takeBaud(const std::string& value, Command& command) {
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
    bool list = false;
    bool all = false;
    bool version = false;
    bool baudGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool valueAttached = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            valueAttached = true;
        }
        bool* flag = name == "--list" ? &list : name == "--all" ? &all : name == "--json" ? &command.json
                     : name == "--version"                                              ? &version
                                                                                        : nullptr;
        if (flag) {
            if (valueAttached) return refuse(name + " takes no value");
            if (*flag) return refuse(name + " is given twice");
            *flag = true;
            continue;
        }
        if (name != "--port" && name != "--baud") return refuse("unknown argument \"" + arguments[i] + "\"");
        bool& given = name == "--port" ? command.portGiven : baudGiven;
        if (given) return refuse(name + " is given twice");
        given = true;
        if (!valueAttached) {
            if (i + 1 >= arguments.size()) return refuse(name + " needs a value");
            value = arguments[++i];
        }
        if (!(name == "--port" ? takePort(value, command) : takeBaud(value, command)))
            return refuse(command.whyRefused);
    }
    if (version) {
        command.mode = Mode::Version;
        return command;
    }
    if (list && all) return refuse("--list and --all do not go together");
    if (all && command.portGiven) return refuse("--all finds its ports itself: it takes no --port");
    if (baudGiven && !command.portGiven) return refuse("--baud goes with --port");
    if (list) {
        command.mode = Mode::List;
    } else if (all) {
        command.mode = Mode::All;
    } else if (command.portGiven) {
        command.mode = Mode::Port;
    } else {
        return refuse("--json goes with --list, --port or --all");
    }
    return command;
}

std::vector<std::string> workerArguments(bool list, int portNumber, int baud) {
    std::vector<std::string> arguments;
    if (list) arguments.push_back("--list");
    arguments.push_back("--port");
    arguments.push_back(std::to_string(portNumber));
    if (baud > 0) {
        arguments.push_back("--baud");
        arguments.push_back(std::to_string(baud));
    }
    arguments.push_back("--json");
    return arguments;
}

}  // namespace fleet
