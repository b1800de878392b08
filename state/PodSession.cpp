/*
 * Fixes tempDir at construction; a later chdir leaves it unchanged.
 */
#include "state/PodSession.h"

#include <QDir>

PodSession::PodSession() : tempDir(QDir::currentPath()) {}
