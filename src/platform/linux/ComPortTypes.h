// The port handle and the records of the serial port module on Linux: the handle is a file
// descriptor.
#include "../OwnComPortTypes.h"
