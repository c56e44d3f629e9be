// The port handle and the records of the serial port module in the browser: the handle is
// the number the page gave the granted port.
#include "../OwnComPortTypes.h"
