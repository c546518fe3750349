// VexloComm: the connection to one controller, its worker thread and its two queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "STList.h"
#include "STThread.h"
#include "SerialPort.h"
#include "VexloMessage.h"

namespace vexlo {

class VexloComm : public STThread {
public:
    VexloComm();
    ~VexloComm() override;

    // Opens COM n (through the program's COM numbering) and starts the worker.
    bool OpenPort(int number);
    // The same steps for a port text that names a device node directly.
    bool OpenPath(const std::string& devicePath);
    void ClosePort();
    bool IsOpen() const;

    void QueueRequest(uint8_t command, bool write, bool ram, uint8_t p1, uint8_t p2, uint8_t p3);
    // The oldest reply or status report, or null. The caller owns it.
    std::unique_ptr<VexloMessage> NextReply();

    bool IsIdentified() const;
    bool IsScanning() const;
    int32_t PendingRequests() const;

    // Tries COM1 up to highestPort; returns the port that answered identify, or -1.
    int FindDevice(int highestPort);

    // Why the last OpenPort/OpenPath failed, for the user: the device path, the system's
    // reason and, for a permission error, the usual remedy. Empty after a successful open.
    std::string OpenFailureDetail() const;

    // Worker side.
    void Run() override;
    void PushReply();
    bool IsChecksumErrorReply() const;

    // ... private members are the link layer's own.
};

}  // namespace vexlo
