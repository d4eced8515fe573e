#pragma once

class QProcess;

// Ties a long-lived child (the core) to the client, so it never outlives the client however the
// client ends (a crash or a kill included).
namespace ChildTie {

// Before the start: on Linux the child asks the kernel for SIGTERM when the client ends.
void prepare(QProcess &process);
// Right after the start: on Windows the child joins a job object that ends it when the last
// handle to the job, held by the client alone, closes.
void adopt(QProcess &process);

} // namespace ChildTie
