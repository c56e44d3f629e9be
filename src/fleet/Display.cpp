/*
 * Turns unit states into the text a person reads during and after a fleet run. Small helpers
 * measure text in UTF-8 characters and cut, pad and wrap it to columns; statusText and its kin
 * build one unit's words from its phase, stage, outcome and verdict. LiveDisplay::update is called
 * repeatedly with the same unit list: on a terminal it redraws one block in place with ANSI cursor
 * escapes, keeping drawnLines_, drawn_ and inView_ between calls; otherwise it appends a line
 * whenever what it would say of a port changes, remembered in reported_. erase clears the block
 * before summaryTable or listReport prints the final text.
 */
#include "Display.h"

#include <algorithm>
#include <cstdio>

#include "EventLines.h"
#include "Verdict.h"
#include "VisibleText.h"

namespace fleet {

namespace {

// Seconds between terminal redraws, in the same clock as update's now; a forced update ignores it.
const double kRedrawEvery = 0.15;
// Without a terminal, progress is said at these steps only.
const int kPlainProgressStep = 25;
// Column widths include the blank that separates them from the next column, since padded always
// leaves at least one.
const size_t kSerialColumn = 17;
const size_t kUnitColumn = 12;
const char kCutMark[] = "...";

// Columns a text takes: one per UTF-8 character.
size_t columnsOf(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
    // counts as one column.
    size_t columns = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    return columns;
}

// The first columns of text, never in the middle of a character.
std::string firstColumns(const std::string& text, size_t columns) {
    // Stops at the lead byte of character number columns + 1, so a character's trailing bytes stay
    // with it; for "abc" and 2 it returns "ab", and a text with fewer characters comes back whole.
    size_t taken = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (taken == columns) return text.substr(0, at);
        ++taken;
    }
    return text;
}

// text cut to width columns, with a mark where it was cut.
std::string cut(const std::string& text, size_t width) {
    // For width 10 and a 15-column text: the first 7 characters plus "..."; at width 3 or less
    // there is no room for the mark, so the text is just cut.
    if (columnsOf(text) <= width) return text;
    const size_t mark = sizeof kCutMark - 1;
    return width <= mark ? firstColumns(text, width) : firstColumns(text, width - mark) + kCutMark;
}

// A text as wide as the column or wider gets one blank anyway, so adjacent columns never run
// together.
std::string padded(const std::string& text, size_t width) {
    const size_t columns = columnsOf(text);
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

// Words of text in lines of at most width columns, each after indent. A short group in
// parentheses, "(process 4242)", stays on one line.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
    // Lines get width minus indent columns, but never fewer than 20, even on a very narrow
    // terminal.
    const size_t room = width > indent + 20 ? width - indent : 20;
    std::string out;
    std::string line;
    size_t from = 0;
    while (from < text.size()) {
        // A word runs to the next blank; one that starts with '(' and whose ')' comes within 24
        // characters extends to the blank after the ')', so "(process 4242)" (13 apart) is one
        // word.
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        if (text[from] == '(') {
            const size_t close = text.find(')', from);
            if (close != std::string::npos && close - from < 24) end = std::min(text.size(), text.find(' ', close));
        }
        const std::string word = text.substr(from, end - from);
        // Skips the blank; a word longer than the room still goes whole on a line of its own,
        // never cut.
        from = end + 1;
        if (!line.empty() && columnsOf(line) + 1 + columnsOf(word) > room) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// A next step: its words wrapped, and each command in it (from "KestraneFwUpgrade" to
// the next "; " or the end) kept whole on a line of its own when the whole does not fit
// one line.
std::string adviceLines(const std::string& advice, size_t indent, size_t width) {
    // When the whole advice fits one indented line, or holds no command, it is simply wrapped.
    const size_t command = advice.find("KestraneFwUpgrade ");
    if (command == std::string::npos || indent + columnsOf(advice) <= width) return wrapped(advice, indent, width);
    // The command runs to the next "; " (which is dropped) or the end; it goes on its own line,
    // indented two more, even if wider than width, and what follows is treated the same way again
    // by recursion.
    const size_t end = advice.find("; ", command);
    const std::string whole = advice.substr(command, end == std::string::npos ? std::string::npos : end - command);
    std::string lines = wrapped(advice.substr(0, command), indent, width) + std::string(indent + 2, ' ') + whole + "\n";
    return end == std::string::npos ? lines : lines + adviceLines(advice.substr(end + 2), indent, width);
}

// Rounds to the nearest second and writes m:ss: 125.6 seconds gives 126, "2:06".
std::string minutes(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// "-" for a port with no USB identity, "(none)" for a USB device without a serial number;
// otherwise the serial, cut one short of its column to keep the gap.
std::string usbSerial(const PortInfo& port) {
    if (!port.hasUsb) return "-";
    return port.usb.serial.empty() ? "(none)" : cut(visible(port.usb.serial), kSerialColumn - 1);
}

// The full USB identity for the --list report, nothing cut; without USB it gives the note that
// says why.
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

// At least 5 columns for the name, measured on the raw names, plus 2 for the gap.
size_t nameWidth(const UnitList& units) {
    size_t width = 5;
    for (const UnitState* unit : units) width = std::max(width, columnsOf(unit->port.name));
    return width + 2;
}

// A percentage is shown only when it is 0 or more and the stage sends the image or is Rebooting;
// callers pass -1 to leave it out.
std::string progressText(const UnitState& unit, int percent) {
    std::string text = stageLabel(unit.stage);
    if (percent >= 0 && (sendsImage(unit.stage) || unit.stage == Stage::Rebooting))
        text += " " + std::to_string(percent) + "%";
    return text;
}

// What the unit is at now, or its verdict.
std::string statusText(const UnitState& unit, RunMode mode, const std::string& carried) {
    // Checked first, so a stopped search never reaches verdictOf.
    if (unit.done() && unit.outcome == Outcome::None) return "search stopped";
    if (unit.done()) return verdictOf(unit, carried);
    // A found unit shows its retry count from the second attempt on; in --all it shows its
    // firmware until a stage starts.
    if (unit.phase == UnitPhase::Found) {
        if (unit.attempts > 1) return "upgrading again (attempt " + std::to_string(unit.attempts) + ")";
        if (mode == RunMode::All) return "found, firmware " + unit.firmwareBefore.value_or("unknown");
    }
    if (unit.stage == Stage::None) return "waiting";
    return progressText(unit, unit.percent);
}

std::string rateText(const UnitState& unit) {
    // The rate is shown only once the unit has answered, after its variant when that is known.
    const std::string rate = unit.answered ? std::to_string(unit.baud) : "";
    return unit.variant ? visible(*unit.variant) + " " + rate : rate;
}

std::string statusLine(const UnitState& unit, RunMode mode, size_t nameColumn, const std::string& carried) {
    std::string line = padded(visible(unit.port.name), nameColumn);
    // Only --all has the USB serial and unit columns; --list shows name and status alone.
    if (mode == RunMode::All) line += padded(usbSerial(unit.port), kSerialColumn) + padded(rateText(unit), kUnitColumn);
    return line + visible(statusText(unit, mode, carried));
}

// A unit's place in a terminal too small for all: failures first, then those at work,
// the ones that changed last before the others.
int rank(const UnitState& unit) {
    // Higher comes first: a finished unit that failed is 4, one that succeeded or found no unit is
    // 0; uploading, rebooting and verifying are 3, searching and identifying 2, any other phase 1.
    if (unit.done()) return unit.ok() || unit.outcome == Outcome::NoUnit ? 0 : 4;
    switch (unit.phase) {
    case UnitPhase::Uploading:
    case UnitPhase::Rebooting:
    case UnitPhase::Verifying: return 3;
    case UnitPhase::Searching:
    case UnitPhase::Identifying: return 2;
    default: return 1;
    }
}

// The few words that sum a hidden unit up: its verdict's first words, or its stage.
std::string shortStatus(const UnitState& unit, const std::string& carried) {
    // The verdict up to its first ':', ',' or '(', or all of it when it has none, so hidden units
    // with like verdicts group together.
    if (!unit.done()) return unit.phase == UnitPhase::Found ? "found" : stageLabel(unit.stage);
    const std::string verdict = verdictOf(unit, carried);
    return verdict.substr(0, verdict.find_first_of(":,("));
}

}  // namespace

std::string visible(const std::string& text) {
    // Room for four output bytes per input byte plus one; the length VisibleText_Copy returns is
    // capped so the string never grows into that last byte.
    std::string shown(text.size() * 4 + 1, '\0');
    const size_t length = VisibleText_Copy(text.data(), text.size(), &shown[0], shown.size());
    shown.resize(std::min(length, shown.size() - 1));
    return shown;
}

std::string noticeLines(const std::string& text, int width) {
    // Wraps with an indent of 2 and drops the first line's two blanks, so only the following lines
    // are indented; a width of 0 or less counts as 1, which still gives 20-column lines.
    const std::string lines = wrapped(text, 2, static_cast<size_t>(std::max(width, 1)));
    return lines.size() >= 2 ? lines.substr(2) : lines;
}

std::string portsPhrase(const UnitList& units) {
    std::string phrase;
    // Units are taken in the order given; a run needs each number to be one more than the one
    // before, and a port numbered 0 or less starts none. COM1, COM2, COM3, COM5 gives "COM1-COM3,
    // COM5"; two in a row are both named.
    for (size_t i = 0; i < units.size();) {
        // A run of consecutive COM numbers is one range.
        size_t end = i + 1;
        while (end < units.size() && units[i]->port.number > 0 &&
               units[end]->port.number == units[end - 1]->port.number + 1)
            ++end;
        if (!phrase.empty()) phrase += ", ";
        phrase += visible(units[i]->port.name);
        if (end - i > 2) {
            phrase += "-" + visible(units[end - 1]->port.name);
        } else if (end - i == 2) {
            phrase += ", " + visible(units[i + 1]->port.name);
        }
        i = end;
    }
    // Past 40 columns the names give way to a count.
    if (columnsOf(phrase) > 40) return std::to_string(units.size()) + " ports";
    return phrase;
}

void LiveDisplay::write(const std::string& text) {
    // After the first failed write nothing more is tried, and outputLost() reports it.
    if (!lost_ && !writeOutput(text)) lost_ = true;
}

std::vector<std::string> LiveDisplay::terminalLines(const UnitList& units) {
    // One column short of the terminal, so a full line does not wrap; 79 when the width is
    // unknown. One row is kept free, and at least one line is allowed.
    const size_t width = columns_ > 1 ? static_cast<size_t>(columns_ - 1) : 79;
    const size_t room = rows_ > 2 ? static_cast<size_t>(rows_ - 1) : 1;
    const size_t column = nameWidth(units);
    std::vector<const UnitState*> shown = units;
    std::string hiddenLine;
    // When not all units fit, room - 1 lines go to units and the last to a summary of the rest.
    if (units.size() > room) {
        // One line for the rest; the others for the units that matter most now.
        std::vector<const UnitState*> ranked = units;
        std::stable_sort(ranked.begin(), ranked.end(), [&](const UnitState* a, const UnitState* b) {
            // Rank counts double and a unit shown last time adds one, so it wins over an
            // equal-ranked unit that was hidden and lines do not swap on every redraw; ties go to
            // the unit that changed most recently.
            const int rankA = rank(*a) * 2 + (inView_[a] ? 1 : 0);
            const int rankB = rank(*b) * 2 + (inView_[b] ? 1 : 0);
            if (rankA != rankB) return rankA > rankB;
            return a->lastChangeAt > b->lastChangeAt;
        });
        // With room 1 no unit gets a line, only the summary.
        const size_t slots = room - 1;
        std::map<const UnitState*, bool> chosen;
        for (size_t i = 0; i < slots; ++i) chosen[ranked[i]] = true;
        shown.clear();
        std::map<std::string, int> rest;
        std::vector<std::string> restOrder;
        // Chosen units keep the list's own order, not the ranked one, so ports stay in place on
        // screen.
        for (const UnitState* unit : units) {
            if (chosen[unit]) {
                shown.push_back(unit);
                continue;
            }
            const std::string words = shortStatus(*unit, carried_);
            // Hidden units are counted by their short status, groups in the order first met,
            // giving a line like "  + 5 more: 3 in one state, 2 in another".
            if (rest[words]++ == 0) restOrder.push_back(words);
        }
        hiddenLine = "  + " + std::to_string(units.size() - shown.size()) + " more:";
        for (size_t i = 0; i < restOrder.size(); ++i)
            hiddenLine += (i ? ", " : " ") + std::to_string(rest[restOrder[i]]) + " " + visible(restOrder[i]);
        // Remembered only when units are hidden; when all fit, the last choice is kept for the
        // next time they do not.
        inView_ = chosen;
    }
    std::vector<std::string> lines;
    for (const UnitState* unit : shown) lines.push_back(cut(statusLine(*unit, mode_, column, carried_), width));
    if (!hiddenLine.empty()) lines.push_back(cut(hiddenLine, width));
    return lines;
}

void LiveDisplay::update(const UnitList& units, double now, bool force) {
    if (terminal_) {
        // The first drawing and forced ones are never delayed; otherwise at most one every
        // kRedrawEvery seconds.
        if (!force && lastDrawAt_ >= 0 && now - lastDrawAt_ < kRedrawEvery) return;
        const std::vector<std::string> lines = terminalLines(units);
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        // An unchanged block is not rewritten and does not restart the delay.
        if (all == drawn_) return;
        drawn_ = all;
        lastDrawAt_ = now;
        redraw(lines);
        return;
    }
    const size_t column = nameWidth(units);
    std::string text;
    for (const UnitState* unit : units) {
        // A new line for a new stage, a step of progress, the unit found, or the verdict.
        const int step = unit->percent < 0 ? -1 : unit->percent / kPlainProgressStep * kPlainProgressStep;
        std::string line;
        if (unit->done()) {
            // A stopped search is left unsaid in plain output.
            if (unit->outcome == Outcome::None) continue;
            line = statusLine(*unit, mode_, column, carried_);
        } else if (mode_ == RunMode::All && unit->phase == UnitPhase::Found && unit->attempts == 0) {
            line = padded(visible(unit->port.name), column) + "found: " + visible(unitDescription(*unit)) +
                   visible(unit->needsUpgrade == false ? ": already at " + carried_ : "");
        } else if (unit->phase == UnitPhase::Found && unit->attempts > 1) {
            line = padded(visible(unit->port.name), column) + statusText(*unit, mode_, carried_);
        } else if (unit->stage != Stage::None) {
            line = padded(visible(unit->port.name), column) + progressText(*unit, step);
        } else {
            continue;
        }
        // Lines are kept per unit, so a port is told again only when its line differs from the
        // last one said of it.
        std::string& said = reported_[unit];
        if (line == said) continue;
        said = line;
        text += line + "\n";
    }
    // Every changed line goes out in one write.
    if (!text.empty()) write(text);
}

void LiveDisplay::erase() {
    if (!terminal_ || drawnLines_ == 0) return;
    // Moves the cursor up over the block, back to the line start, and clears to the end of the
    // screen; resetting drawn_ makes the next update draw anew rather than skip as unchanged.
    write("\033[" + std::to_string(drawnLines_) + "A\r\033[J");
    drawnLines_ = 0;
    drawn_.clear();
}

void LiveDisplay::redraw(const std::vector<std::string>& lines) {
    std::string text;
    // Moves back up to the block's first line; each line is cleared before it is written and ends
    // in a newline, so the cursor rests below the block.
    if (drawnLines_ > 0) text += "\033[" + std::to_string(drawnLines_) + "A";
    for (const std::string& line : lines) text += "\r\033[K" + line + "\n";
    // A block that shrank leaves no old line below it.
    if (lines.size() < drawnLines_) text += "\033[J";
    drawnLines_ = lines.size();
    write(text);
}

namespace {

void appendCount(std::string& text, int count, const char* what) {
    // Zero counts are left out; the rest are joined with commas.
    if (count == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
}

}  // namespace

std::string summaryTable(const UnitList& units, int width, const std::string& carried) {
    const size_t column = nameWidth(units);
    // Below 41 columns, or when unknown, lines are taken as 79 wide.
    const size_t lineWidth = width > 40 ? static_cast<size_t>(width - 1) : 79;
    std::string table = "\n" + padded("Port", column) + padded("USB serial", kSerialColumn) + padded("Unit", 6) +
                        padded("Before", 9) + padded("After", 9) + padded("Time", 7) + "Result\n";
    // Where the Result column starts: the sum of the widths of the columns before it.
    const size_t resultColumn = column + kSerialColumn + 6 + 9 + 9 + 7;
    int upgraded = 0, current = 0, failed = 0, stopped = 0, unusable = 0;
    for (const UnitState* unit : units) {
        // Rows only for finished units whose outcome entry asks for one.
        if (!unit->done() || !entryOf(unit->outcome).row) continue;
        const Outcome outcome = unit->outcome;
        upgraded += outcome == Outcome::Upgraded;
        current += outcome == Outcome::AlreadyCurrent;
        stopped += outcome == Outcome::Stopped;
        unusable += outcome == Outcome::PortUnusable || outcome == Outcome::PortMissing;
        // "Not upgraded" counts units that answered and did not succeed, except those stopped.
        failed += unit->answered && !unit->ok() && outcome != Outcome::Stopped;
        std::string row = padded(visible(unit->port.name), column) + padded(usbSerial(unit->port), kSerialColumn) +
                          padded(unit->variant ? visible(*unit->variant) : (unit->answered ? "?" : "-"), 6) +
                          padded(unit->firmwareBefore ? *unit->firmwareBefore : "-", 9) +
                          padded(unit->firmwareAfter ? *unit->firmwareAfter : "-", 9) +
                          padded(unit->endedAt > unit->startedAt && unit->startedAt >= 0
                                     ? minutes(unit->endedAt - unit->startedAt)
                                     : "-",
                                 7);
        // A verdict too long for its column keeps its first words in the row; the rest,
        // and the next step, go below it.
        const std::string verdict = visible(verdictOf(*unit, carried));
        std::string below;
        if (resultColumn + columnsOf(verdict) <= lineWidth) {
            row += verdict;
        } else {
            // Splits at the first ": " or ", ", whichever comes first; the head stays in the row
            // if it fits, the rest is wrapped below at the name column.
            size_t split = verdict.find(": ");
            const size_t comma = verdict.find(", ");
            if (split == std::string::npos || (comma != std::string::npos && comma < split)) split = comma;
            if (split != std::string::npos && resultColumn + split <= lineWidth) {
                row += verdict.substr(0, split);
                below = verdict.substr(split + 2);
            } else {
                // Otherwise the row keeps at least 10 columns of verdict and the whole verdict
                // goes below: with lineWidth 79 and resultColumn 60 the row takes 19 columns.
                row += cut(verdict, lineWidth - std::min(lineWidth - 10, resultColumn));
                below = verdict;
            }
        }
        table += row + "\n";
        if (!below.empty()) table += wrapped(below, column, lineWidth);
        const std::string advice = visible(adviceOf(*unit, carried));
        if (!advice.empty()) table += adviceLines(advice, column, lineWidth);
    }
    std::string counts;
    appendCount(counts, upgraded, "upgraded");
    appendCount(counts, current, "already current");
    appendCount(counts, failed, "not upgraded");
    appendCount(counts, stopped, "stopped");
    int answered = 0;
    // Counted over every unit, including those that got no row.
    for (const UnitState* unit : units) answered += unit->answered;
    std::string end = std::to_string(answered) + (answered == 1 ? " unit" : " units") +
                      (counts.empty() ? "" : ": " + counts) + ".";
    if (unusable > 0) end += " " + std::to_string(unusable) + (unusable == 1 ? " port" : " ports") + " could not be searched.";
    return table + "\n" + wrapped(end, 0, lineWidth);
}

std::string listReport(const UnitList& units, int width, const std::string& carried) {
    const size_t lineWidth = width > 40 ? static_cast<size_t>(width - 1) : 79;
    const size_t column = nameWidth(units);
    std::string report;
    int answered = 0, needing = 0, current = 0, unsupported = 0, unusable = 0;
    for (const UnitState* unit : units) {
        // Ports whose search ended with no outcome are left out of the report, though they still
        // count as ports in the final line.
        if (!unit->done() || unit->outcome == Outcome::None) continue;
        // The port's description when it has one, else its device name.
        const std::string where = unit->port.description.empty() ? unit->port.device : unit->port.description;
        report += "\n" + padded(visible(unit->port.name), column) + visible(where) + "\n";
        report += wrapped(visible(usbText(unit->port)), column, lineWidth);
        if (unit->outcome == Outcome::Listed) {
            // The unit, then what it needs, each a line.
            report += wrapped(visible(unitDescription(*unit)), column, lineWidth);
            const std::string verdict = verdictOf(*unit, carried);
            // For a listed unit the verdict starts with the unit's description; what follows it,
            // less its first two characters, is what the unit needs, printed only when something
            // remains.
            const std::string needs = verdict.substr(unitDescription(*unit).size());
            if (needs.size() > 2) report += wrapped(visible(needs.substr(2)), column, lineWidth);
        } else {
            report += wrapped(visible(verdictOf(*unit, carried)), column, lineWidth);
        }
        const std::string advice = visible(adviceOf(*unit, carried));
        if (!advice.empty()) report += adviceLines(advice, column, lineWidth);
        answered += unit->answered;
        // Needing and current count only units that answered and are supported, by whether the
        // upgrade is known to be needed; a unit identified but not supported counts as not
        // supported.
        needing += unit->answered && unit->supported && unit->needsUpgrade == true;
        current += unit->answered && unit->supported && unit->needsUpgrade == false;
        unsupported += unit->identified && !unit->supported;
        unusable += unit->outcome == Outcome::PortUnusable || unit->outcome == Outcome::PortMissing;
    }
    std::string counts;
    appendCount(counts, needing, needing == 1 ? "needs the upgrade" : "need the upgrade");
    appendCount(counts, current, ("already at " + carried).c_str());
    appendCount(counts, unsupported, "not supported");
    std::string end = std::to_string(answered) + (answered == 1 ? " unit" : " units") + " on " +
                      std::to_string(units.size()) + (units.size() == 1 ? " port" : " ports") +
                      (counts.empty() ? "" : ": " + counts) + ".";
    if (unusable > 0) end += " " + std::to_string(unusable) + (unusable == 1 ? " port" : " ports") + " could not be searched.";
    return report + "\n" + wrapped(end, 0, lineWidth);
}

}  // namespace fleet
