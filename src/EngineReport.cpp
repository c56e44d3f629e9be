// The engine's reports of its stages and progress, handed to whoever runs it.
#include "Platform.h"

static const EngineReportSink* gEngineReportSink = nullptr;

void Platform_SetEngineReportSink(const EngineReportSink* sink) { gEngineReportSink = sink; }

void Platform_ReportStageBegun(int stage) {
    if (gEngineReportSink && gEngineReportSink->stageBegun)
        gEngineReportSink->stageBegun(gEngineReportSink->context, stage);
}

void Platform_ReportProgress(int percent) {
    if (gEngineReportSink && gEngineReportSink->progress) gEngineReportSink->progress(gEngineReportSink->context, percent);
}

void Platform_ReportPortRemoved(int stage) {
    if (gEngineReportSink && gEngineReportSink->portRemoved)
        gEngineReportSink->portRemoved(gEngineReportSink->context, stage);
}
