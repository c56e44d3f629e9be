// The descriptor the simulated unit in the web page writes its answers to: the page's
// output hook passes what is written there to the simulated port.
#ifndef UNIT_SIM_WEB_SIMULATED_LINE_H
#define UNIT_SIM_WEB_SIMULATED_LINE_H

constexpr int kSimulatedLineDescriptor = 3;

#endif
