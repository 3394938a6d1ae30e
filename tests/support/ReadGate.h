// A picture reader held at a gate: the read of a file whose name holds "held"
// waits until the test releases that name (or all of them), then reads with
// the reader it wraps. Shared with the reader, so a read still waiting when
// the test ends finds it alive.
#pragma once

#include "KVImageLoader.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace testsupport {

struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList released;
    bool all = false;
    QStringList waiting;  // names whose read waits now
    QStringList done;     // names whose read has returned

    static KVImageLoader::Reader reader(const std::shared_ptr<ReadGate>& gate, KVImageLoader::Reader inner)
    {
        return [gate, inner = std::move(inner)](const QString& path, QString* error, QString* warning) {
            const QString name = QFileInfo(path).fileName();
            if (name.contains("held")) {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->waiting << name;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&] { return gate->all || gate->released.contains(name); });
                gate->waiting.removeAll(name);
            }
            std::optional<mv::Bitmap> bitmap = inner(path, error, warning);
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->done << name;
            gate->changed.notify_all();
            return bitmap;
        };
    }
    bool isWaiting(const QString& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting.contains(name);
    }
    bool isDone(const QString& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done.contains(name);
    }
    void release(const QString& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        released << name;
        changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(mutex);
        all = true;
        changed.notify_all();
    }
};

}  // namespace testsupport
