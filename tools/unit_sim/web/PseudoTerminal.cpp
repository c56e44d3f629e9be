// The unit's end of the wire in the web page: no pseudo-terminal, but the page's
// simulated port, which tells the line speed the engine opened it at and takes what the
// unit sends (the Transmitter writes to the line's descriptor, which the page's
// standard-output hook hands to that port).
#include "../PseudoTerminal.h"

#include <emscripten.h>

#include "SimulatedLine.h"

EM_JS(unsigned, simLineSpeed, (), { return Module.kestraneHost.lineSpeed(); });
EM_JS(void, simHangUp, (), { Module.kestraneHost.hangUp(); });

PseudoTerminal::~PseudoTerminal() {}

bool PseudoTerminal::create(const std::string&, int port, uint32_t, std::string&) {
    master_ = kSimulatedLineDescriptor;
    openings_ = -1;
    linkPath_ = "COM" + std::to_string(port);
    slavePath_ = "simulated";
    return true;
}

uint32_t PseudoTerminal::lineSpeed() const { return simLineSpeed(); }

bool PseudoTerminal::nobodyOnLine() { return false; }

void PseudoTerminal::hangUp() { simHangUp(); }

void PseudoTerminal::removeLink() {}
