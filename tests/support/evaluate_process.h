// Runs the built quorel-evaluate from the build directory with `args`, in
// the C locale, its home and configuration in `home`: its exit code and
// what it wrote.
#pragma once

#include <string>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

struct EvaluateOutcome {
    int code = -1;
    std::string out, err;
};

inline EvaluateOutcome RunEvaluate(const QStringList& args, const QDir& home, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "C.UTF-8");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    p.setProcessEnvironment(env);
    p.start(QDir::current().filePath("quorel-evaluate"), args);
    EXPECT_TRUE(p.waitForFinished(timeoutMs));
    return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}
