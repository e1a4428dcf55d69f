#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The lock files other programs keep for a port, as the console judges
// them when it opens the port.
struct PortLock
{
    enum class State {
        Held,     // a live process holds it
        Stale,    // its process has ended: the console takes it over
        Blocking, // anything else that keeps the console out
    };
    QString path;
    State state;
    qint64 pid = 0; // the holder it names, if any
    QString why;    // Blocking: what is wrong with it
};

// The lock folders the console looks in.
QStringList portLockFolders();

// Every lock file for `node` in `folders`, under the node's name and the
// names of `links` to it.
QList<PortLock> readPortLocks(const QString &node, const QStringList &links, const QStringList &folders);
