// A small dialog that starts and stops a conference through a box: the box's
// projection code, the other party's number and two phone numbers go to the
// session facade. Nothing in the application opens it or gives it a facade.
//
// UI thread only. The facade is not owned and must outlive the dialog; until
// it is set, start, stop and close send nothing.
#ifndef APP_VC_CONTROL_VC_CONTROL_DIALOG_H_
#define APP_VC_CONTROL_VC_CONTROL_DIALOG_H_

// The session headers come before Qt's (its emit macro).
#include "kzpc/session/ds/p2p_ds_client_settings.h"

#include <QDialog>
#include <QPoint>

class P2PDsClientSessionProxy;
class QLineEdit;
class QPushButton;

class VcControlDialog : public QDialog {
  Q_OBJECT

 public:
  explicit VcControlDialog(QWidget* parent = nullptr);
  ~VcControlDialog() override;

  void setP2PDsClientSessionProxy(P2PDsClientSessionProxy* proxy) { session_proxy_ = proxy; }

  // Fills `out` from the four inputs; false (nothing filled) when one holds
  // more than 9 bytes of UTF-8, which its field cannot carry.
  bool fillSettings(P2PVccClientSettings* out) const;

 public slots:
  void onStartConference();
  void onStopConference();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLineEdit* verf_code_edit_ = nullptr;
  QLineEdit* peer_id_edit_ = nullptr;
  QLineEdit* phone_1_edit_ = nullptr;
  QLineEdit* phone_2_edit_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  P2PDsClientSessionProxy* session_proxy_ = nullptr;
  bool dragging_ = false;
  QPoint drag_last_global_;
};

#endif  // APP_VC_CONTROL_VC_CONTROL_DIALOG_H_
