#pragma once
// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so the
// handler itself only writes one byte.
#include <QObject>

class QSocketNotifier;

namespace zentrel {

class TSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit TSignalWatcher(QObject* parent = nullptr);
    ~TSignalWatcher() override;
    bool IsActive() const { return notifier_ != nullptr; }

signals:
    void Interrupted();

private:
    void Drain();
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zentrel
