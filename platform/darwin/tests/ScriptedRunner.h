// A command runner for tests: answers each command line (its words joined
// by blanks) with a text and records every command it was given.
#pragma once

#include "platform/darwin/CommandRunner.h"

#include <QFile>
#include <QList>
#include <QMap>

namespace platform {

class ScriptedRunner : public CommandRunner {
public:
    QMap<QString, QString> answers;
    QList<QStringList> calls;
    QString run(const QStringList& argv) override
    {
        calls.push_back(argv);
        return answers.value(argv.join(QLatin1Char(' ')));
    }
    // Answers the command with the transcript file of that name.
    bool answerFromFile(const QString& command, const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        answers.insert(command, QString::fromUtf8(file.readAll()));
        return true;
    }
};

} // namespace platform
