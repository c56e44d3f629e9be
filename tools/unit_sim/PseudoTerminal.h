// The unit's end of the wire: a pseudo-terminal whose slave side the tool opens as a
// serial port through the link DIR/COM<N>. The unit holds the master side alone, as a real
// adapter is open nowhere until the tool opens it: the line settings the tool sets on the
// slave side are read through the master, and a tool that finds the port open elsewhere
// would rightly refuse it.
#ifndef UNIT_SIM_PSEUDO_TERMINAL_H
#define UNIT_SIM_PSEUDO_TERMINAL_H

#include <cstdint>
#include <string>

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair, puts the line in raw mode at initialRate and links it. False with
    // a reason when any step fails (nothing is left behind then).
    bool create(const std::string& dir, int port, uint32_t initialRate, std::string& error);

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    const std::string& linkPath() const { return linkPath_; }

    uint32_t lineSpeed() const;
    // Readable when someone opens the port (-1 when the system cannot tell): while nobody
    // has it open, the master reports a hang-up at once, again and again, and is no use
    // to wait on.
    int openings() const { return openings_; }
    // Whether nobody has the port open now; forgets the openings seen so far.
    bool nobodyOnLine();
    // Holds the tool's writes as a unit holding CTS low would, or lets them go again: the
    // unit stops reading, and once the pseudo-terminal's own buffer (some 14 KB) is full,
    // the tool's writes wait.
    void holdToolOutput(bool hold) { holding_ = hold; }
    bool holdsToolOutput() const { return holding_; }
    // The unit goes away: the tool's writes fail from now on, and the link is gone.
    void hangUp();
    void removeLink();

private:
    int master_ = -1;
    int openings_ = -1;
    bool holding_ = false;
    std::string slavePath_;
    std::string linkPath_;
};

#endif
