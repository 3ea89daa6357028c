/*
 * Links each private-context save of the task manager to its batch refresh; observe connects only
 * while no connection is held.
 */
#include "shell/Observer.h"

#include "store/TaskManager.h"

void Observer::observe()
{
    if (!connection_) {
        connection_ = QObject::connect(&tm, &TaskManager::privateContextSaved, &tm, &TaskManager::batchRefresh);
    }
}

void Observer::stopObserving()
{
    QObject::disconnect(connection_);
}
