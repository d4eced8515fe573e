#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

// Awaits `task` for at most `bound`; true when it ended in time (a failure counts as ended). The
// task is not cancelled past the bound: it goes on by itself, so it must guard its own resumes.
QCoro::Task<bool> finishWithin(QCoro::Task<> task, std::chrono::milliseconds bound);

// Waits the whole time: a default (coarse) timer may end up to 5 % early.
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds ms);
