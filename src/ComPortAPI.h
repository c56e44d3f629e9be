// The one serial port through which the tool talks to the unit.
//
// Ports are numbered 1 to 32. Two stored records, the time-outs and the line settings,
// outlive the port: a change made while no port is open is kept, reported as a failure,
// and applied by the next ComPortAPI_OpenCOM. The records and the handle themselves are
// declared in ComPortRecords.h, for the few that need them.
#ifndef COM_PORT_API_H
#define COM_PORT_API_H

#include <cstdint>

#include "KestraneTypes.h"

#define RX_SIZE 8192       // receive queue size requested at open (a hint only on Linux)
#define TX_SIZE 8192       // transmit queue size requested at open (a hint only on Linux)
#define MAX_WAIT_READ 500  // default read time-out in milliseconds
#define BAUD_RATE 9600     // default baud rate

// Opens and configures port nId. On failure writes "ERROR: Opening COM%d failed !" or
// "ERROR: COM%d configuration failed !" (no line feed), then the reason as one line on
// standard error (PortDiagnosis.h), and leaves no port open.
BOOL ComPortAPI_OpenCOM(int nId);
// Closes the port, if any; always TRUE.
BOOL ComPortAPI_CloseCOM();
// One read of up to nBytesToRead bytes. A read that does not fill the buffer lasts the
// whole read time-out T and returns what arrived. *pBytesRead is 0 on failure.
BOOL ComPortAPI_ReadCOM(void* buffer, int nBytesToRead, int* pBytesRead);
// Writes every byte, or fails. *pBytesWritten is 0 on failure. A write that the line has
// not taken within four times its line time and five seconds more fails too (CTS held low
// for good, a stalled adapter): it would never end otherwise.
BOOL ComPortAPI_WriteCOM(const void* buffer, int nBytesToWrite, int* pBytesWritten);
BOOL ComPortAPI_SetReadingTimeoutInMs(int timeoutInMs);
BOOL ComPortAPI_SetBaudRate(int baudrate);
BOOL ComPortAPI_SetHardwareFlowControl(BOOL isEnable);

// The line time of `bytes` bytes at the stored rate, 8N1 (ten bits a byte), in
// milliseconds rounded up. A stored rate that no line runs at counts as 1200 baud.
uint32_t ComPortAPI_LineTimeMs(int bytes);
// The stored read time-out T in milliseconds.
uint32_t ComPortAPI_ReadingTimeoutInMs();

// Whether the open port's device went away while open (its USB adapter was unplugged): a
// read, a write or a wait on it found the device gone. FALSE when no port is open.
BOOL ComPortAPI_PortRemoved();
// Pauses ms milliseconds (divided by the test-time factor in test builds, as every pause)
// while watching the open port: FALSE at once when its device goes away, or has gone
// already; TRUE after the whole pause, also when no port is open.
BOOL ComPortAPI_WaitWatchingPort(int ms);

// The port search's probe: opens port nId as ComPortAPI_OpenCOM would (same exclusive
// use), configures nothing and prints nothing, on either stream; what it met is noted
// for the search's report. The handle goes into g_hCOM. The caller closes it with
// ComPortAPI_CloseCOM.
BOOL ComPortAPI_ProbeCOM(int nId);

#endif
