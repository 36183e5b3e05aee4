// What the station window keeps of its set-up and size between runs, in the
// application's settings.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct StationSettings {
    QByteArray geometry = {};
    bool beep = true;
    double settleSeconds = 0;
    QString operatorName = {};
    QString stationName = {};  // empty: this computer's name
    QString journalPath = {};  // empty: the journal's default place
    QString profilePath = {};  // empty: none
    QStringList slotTexts = {};
    QStringList imagePaths = {};  // in the order every board gets them
    QString recordPath = {};      // empty: none

    // The settings kept, each missing one as a window without them starts:
    // a settle time of `settleSeconds`. The one image that settings of an
    // earlier version kept is a list of one.
    static StationSettings Load(double settleSeconds);
    void Save() const;
};
