#pragma once

// The order in which the program's mutexes may be held together. A thread that holds one of
// them may take only those further down the list, never one further up. Clang's
// -Wthread-safety checks the mutexes marked with Mutex.h's annotations (what each guards);
// the order between classes is kept by this list.
//
//  1. Commands::m_filesMutex            one change of Config.ini or notifyOnly.txt at a time;
//                                       the values are put in memory under it (2, 6)
//  2. NotifySettings::m_listenerMutex   held while the notify-only listener runs; the
//                                       listeners (window, event hub) take 4 and read 6
//  3. MonitorList deliveryMutex         one delivery of table changes at a time; the table's
//                                       listeners run under it and under nothing else of the
//                                       table: they may take 4 and 5 and read the table (7)
//  4. EventHub's mutexes                the web side's copy of the table and its backlog;
//                                       the figures source it asks takes 5
//  5. MonitorController::Impl::mutex    the monitor's and the recordings' entries and
//                                       threads; the table may be read under it (7), never
//                                       edited: an edit delivers its change (3), which must
//                                       not be taken after 5
//  6. Settings::m_mutex,                leaves: a value is read or written under them,
//     NotifySettings::m_mutex           nothing is called
//  7. MonitorList tableMutex,           leaves; a change made under tableMutex is queued and
//     MonitorList listenerMutex         delivered (3) after it is released
