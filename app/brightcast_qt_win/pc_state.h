// The main window's UI state, held atomically: written by the UI thread (1 at
// a start, 0 at its end) and by the session callbacks (2 to 5).
#ifndef APP_BRIGHTCAST_QT_WIN_PC_STATE_H_
#define APP_BRIGHTCAST_QT_WIN_PC_STATE_H_

enum PcState {
  Pc_State_Idle = 0,
  Pc_State_Init = 1,
  Pc_State_Server_Accept_Projection = 2,
  Pc_State_Server_Reject_Projection = 3,
  Pc_State_Server_Stop_Projection = 4,
  Pc_State_Server_Busy = 5,
};

// The enumerator's name, "UnKnown_State" for any other value.
const char* getUIStateStr(int state);

#endif  // APP_BRIGHTCAST_QT_WIN_PC_STATE_H_
