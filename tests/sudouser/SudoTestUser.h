#pragma once
// A real user for the tests that need sudo as an ordinary user would meet
// it (root tests only): "<prefix><process id>" with a fresh random password
// and a sudoers rule that lets it run anything as root, removed again (its
// processes ended first) when the object goes. Users that runs killed half
// way left behind (their run's process is gone) are removed first.
//
// The test runs a copy of its own program as that user (RunAs), which
// plays the user's part and reports through its exit status and output.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class SudoTestUser {
 public:
  // Makes the user; nullptr (and why) when it cannot be made. defaults: a
  // sudoers Defaults setting for the user alone ("passwd_timeout=0.05");
  // passwordTail: text the random password ends with.
  static std::unique_ptr<SudoTestUser> Make(const QString& prefix, QString* why, const QString& defaults = QString(),
                                            const QString& passwordTail = QString());
  ~SudoTestUser();
  SudoTestUser(const SudoTestUser&) = delete;
  SudoTestUser& operator=(const SudoTestUser&) = delete;

  QString name;
  QString password;
  unsigned uid = 0;
  unsigned gid = 0;

  // Whether the machine can run such tests: root, sudo and runuser present.
  static bool Possible(QString* why);

  struct Outcome {
    bool finished = false;
    int status = -1;
    QByteArray output;  // standard output and error
  };
  // Runs a copy of this test program as the user, with exactly `env` (plus
  // PATH, TZ and QT_QPA_PLATFORM=offscreen) and the arguments given.
  Outcome RunAs(const QStringList& args, const QProcessEnvironment& env, int limitMs);

  // Runs a program as root and waits for it; true when it ended with 0.
  static bool Run(const QString& program, const QStringList& args, const QByteArray& input = {});

 private:
  SudoTestUser() = default;
  static void Remove(const QString& user);
  static void RemoveStale(const QString& prefix);
  std::unique_ptr<QTemporaryDir> bin_;
};
