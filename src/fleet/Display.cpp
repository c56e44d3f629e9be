#include "Display.h"

#include <cstdio>

#include "Platform.h"

namespace fleet {

namespace {

const long long kRedrawEveryUs = 150000;
// Without a terminal, progress is said at these steps only.
const int kPlainProgressStep = 25;

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string minutes(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string usbSerial(const PortInfo& port) {
    if (!port.hasUsb) return "-";
    return port.usb.serial.empty() ? "(none)" : port.usb.serial;
}

std::string usbText(const PortInfo& port) {
    if (!port.hasUsb) return "none: " + port.usbNote;
    std::string text = "USB " + port.usb.vendorId + ":" + port.usb.productId;
    text += port.usb.serial.empty() ? ", no serial number" : ", serial " + port.usb.serial;
    if (!port.usb.manufacturer.empty() || !port.usb.product.empty()) {
        text += ", \"" + port.usb.manufacturer + (port.usb.manufacturer.empty() ? "" : " ") + port.usb.product + "\"";
    }
    if (!port.usb.byId.empty()) text += " (/dev/serial/by-id/" + port.usb.byId + ")";
    return text;
}

std::string unitText(const UnitView& unit) {
    std::string text = (unit.variant.empty() ? std::string("unit of unknown product") : unit.variant + " unit") +
                       " at " + std::to_string(unit.baud) + " baud";
    text += ", firmware " + (unit.firmwareBefore.empty() ? std::string("unknown") : unit.firmwareBefore);
    if (!unit.fpga.empty()) text += ", FPGA " + unit.fpga;
    if (!unit.supported) text += ": NOT SUPPORTED by this tool";
    return text;
}

std::string progressText(const UnitView& unit, int percent) {
    std::string text = stageLabel(unit.stage);
    if (percent >= 0 && (unit.stage == Stage::Fpga || unit.stage == Stage::Firmware || unit.stage == Stage::Rebooting))
        text += " " + std::to_string(percent) + "%";
    return text;
}

}  // namespace

std::string portName(const UnitView& unit) { return "COM" + std::to_string(unit.port.number); }

std::string verdict(const UnitView& unit) {
    const std::string result = textOf(unit.result, "result");
    const std::string message = textOf(unit.result.is_object() ? unit.result.value("error", Json()) : Json(), "message");
    const Stage stage = stageNamed(textOf(unit.result, "stage"));
    if (result == "upgraded") return "upgraded";
    if (result == "listed") return unitText(unit);
    if (result == "not_upgraded") {
        return unit.firmwareAfter.empty() ? "NOT upgraded: no answer after the reboot"
                                          : "NOT upgraded: the unit reports " + unit.firmwareAfter;
    }
    if (result == "stopped") {
        const std::string during = std::string("stopped during ") + stageLabel(unit.stage);
        if (unit.imagesSent) return during + ": both images sent, new firmware not confirmed";
        if (unit.progressSeen) return during + ": upload cut off, upgrade this unit again";
        return during + ": nothing uploaded";
    }
    if (result == "failed") {
        return std::string("FAILED during ") + stageLabel(stage) + (message.empty() ? "" : ": " + message);
    }
    if (result == "no_unit") return "no unit answered";
    if (result == "adapter_removed") return message;
    return message.empty() ? result : message;
}

std::string statusLine(const UnitView& unit, bool upgradeMode) {
    std::string line = padded(portName(unit), 7);
    if (upgradeMode) {
        line += padded(usbSerial(unit.port), 17);
        const std::string rate = unit.answered ? std::to_string(unit.baud) : "";
        line += padded(unit.variant.empty() ? rate : unit.variant + " " + rate, 12);
    }
    if (unit.done) return line + verdict(unit);
    if (upgradeMode && unit.identified && !unit.upgrading)
        return line + "found, firmware " + (unit.firmwareBefore.empty() ? std::string("unknown") : unit.firmwareBefore);
    return line + progressText(unit, unit.percent);
}

void LiveDisplay::update(const std::vector<UnitView>& units, bool force) {
    if (terminal_) {
        std::vector<std::string> lines;
        std::string all;
        for (const UnitView& unit : units) {
            std::string line = statusLine(unit, upgradeMode_);
            if (width_ > 1 && line.size() > static_cast<size_t>(width_ - 1)) line.resize(static_cast<size_t>(width_ - 1));
            all += line + "\n";
            lines.push_back(line);
        }
        const long long now = Platform_MonotonicUs();
        if (all == drawn_ || (!force && now - lastDrawUs_ < kRedrawEveryUs)) return;
        drawn_ = all;
        lastDrawUs_ = now;
        redraw(lines);
        return;
    }
    for (const UnitView& unit : units) {
        // A new line for a new stage, a step of progress, the unit found, or the verdict.
        const int step = unit.percent < 0 ? -1 : unit.percent / kPlainProgressStep * kPlainProgressStep;
        std::string line;
        if (unit.done) {
            line = statusLine(unit, upgradeMode_);
        } else if (upgradeMode_ && unit.identified && !unit.upgrading) {
            line = padded(portName(unit), 7) + "found: " + unitText(unit);
        } else if (unit.stage != Stage::None) {
            line = padded(portName(unit), 7) + progressText(unit, step);
        } else {
            continue;
        }
        std::string& said = reported_[unit.port.number];
        if (line == said) continue;
        said = line;
        printf("%s\n", line.c_str());
    }
    fflush(stdout);
}

void LiveDisplay::erase() {
    if (!terminal_ || drawnLines_ == 0) return;
    printf("\033[%zuA\r\033[J", drawnLines_);
    fflush(stdout);
    drawnLines_ = 0;
    drawn_.clear();
}

void LiveDisplay::redraw(const std::vector<std::string>& lines) {
    std::string text;
    if (drawnLines_ > 0) text += "\033[" + std::to_string(drawnLines_) + "A";
    for (const std::string& line : lines) text += "\r\033[K" + line + "\n";
    drawnLines_ = lines.size();
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

std::string summaryTable(const std::vector<UnitView>& units) {
    std::string table = "\n" + padded("Port", 7) + padded("USB serial", 17) + padded("Unit", 6) + padded("Before", 9) +
                        padded("After", 9) + padded("Time", 7) + "Result\n";
    std::string others;
    for (const UnitView& unit : units) {
        if (!unit.answered) {
            const std::string why = textOf(unit.listError, "message");
            if (!why.empty() && textOf(unit.listError, "code") != code::kNoUnit)
                others += "  " + portName(unit) + ": " + why + "\n";
            continue;
        }
        table += padded(portName(unit), 7) + padded(usbSerial(unit.port), 17) +
                 padded(unit.variant.empty() ? "?" : unit.variant, 6) +
                 padded(unit.firmwareBefore.empty() ? "?" : unit.firmwareBefore, 9) +
                 padded(unit.firmwareAfter.empty() ? "-" : unit.firmwareAfter, 9) + padded(minutes(unit.seconds), 7) +
                 verdict(unit) + "\n";
    }
    if (!others.empty()) table += "Ports that could not be searched:\n" + others;
    return table;
}

std::string listReport(const std::vector<UnitView>& units) {
    std::string report;
    for (const UnitView& unit : units) {
        report += "\n" + padded(portName(unit), 7) +
                  (unit.port.description.empty() ? unit.port.device : unit.port.description) + "\n";
        report += "       " + usbText(unit.port) + "\n";
        report += "       " + (unit.answered ? unitText(unit) : verdict(unit)) + "\n";
    }
    return report;
}

}  // namespace fleet
