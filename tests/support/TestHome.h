#pragma once

#include "core/Session.h"
#include "platform/Messages.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A program folder of its own for one test.
//
//   TestHome home;                 // seeded temp folder, its system database
//                                  // connected, scripted message answerer
//   home.createYear(2026);         // 2026Y/2026J_Querrin.mdb from Tem_Querrin.mdb,
//                                  // Years + OperationDatabase rows, links to the shared
//                                  // tables, the year's databases open, session() set
//   home.messages().queueYesNo(false);
//   home.file("2026/cell/x.rep");  // absolute path in the folder
//
// Every box that comes up while a wait box is still on screen fails the
// test (see UncoveredAnswerer). The destructor closes every database and
// restores the previous program folder and message handler. The data
// module's "sql执行失败！" reports reach the answerer as information boxes.
// The upgrade and migration hooks of the databases are left empty (tests
// that need them set them).
class TestHome
{
public:
    struct Options {
        bool seed = true;    // create the shipped files
        bool connect = true; // run the databases' DataModuleCreate
    };
    TestHome();
    explicit TestHome(const Options &options);
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    const QString &path() const { return folder; } // with trailing "/"
    QString file(const QString &relative) const { return folder + relative; }
    ScriptedAnswerer &messages() { return *answerer; }

    // Creates the business year like the year creation does (both databases,
    // rows, the 13 links and Province when the system database has it),
    // opens it on the budget and final databases and makes it the session's year on
    // budgetType (0 budget, 1 final accounts), with the folder's code rule.
    // Returns the Years id.
    int createYear(int year, int budgetType = 0);
    // Logs in as users.name: the session's user.
    void loginAs(const QString &userName);
    // The session of the year and user above, for windows and logic.
    const TSession &session() const { return current; }
    // The databases of the folder (the session's, and those not yet in one).
    TDatabases &databases() const;
    // The live home of a folder (path() as given); nullptr when none.
    static TestHome *ForFolder(const QString &path);

    // Tables of the system database that every yearly file links.
    static const QStringList &linkedTables();

private:
    QTemporaryDir tempDir;
    QString folder;
    QString previousHome;
    std::unique_ptr<ScriptedAnswerer> answerer;
    std::unique_ptr<TDatabases> set; // the folder's databases, as a start opens them
    TSession current;
};
