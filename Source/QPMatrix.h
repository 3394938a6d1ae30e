#pragma once
// A grid of button cells of one size, one of which is selected (radio
// behaviour). The cell under the pointer shows its hover image; a click
// selects a cell and sends the matrix's action.

#include <QWidget>
#include <memory>
#include <vector>

#include "QPButtonCell.h"

class QPMatrix : public QWidget {
  Q_OBJECT
 public:
  QPMatrix(int rows, int columns, QSize cellSize, QWidget* parent = nullptr);
  ~QPMatrix() override;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  QSize cellSize() const { return cellSize_; }

  void putCell(int row, int column, std::unique_ptr<QPButtonCell> cell);
  QPButtonCell* cellAt(int row, int column) const;
  // The row and column of the cell under a point of this widget; false off the grid.
  bool getRow(int& row, int& column, QPoint point) const;

  QPButtonCell* selectedCell() const;
  int selectedRow() const { return selectedRow_; }
  int selectedColumn() const { return selectedColumn_; }
  // Selects the cell (the others go off); sends the action when asked to.
  void selectCell(int row, int column, bool sendAction = false);
  // Selects the first cell with that label; false when there is none.
  bool selectCellWithLabel(const QString& label);

  QPButtonCell* hoveredCell() const { return hoveredCell_; }
  // Row and column of the hovered cell, (-1, -1) when none.
  QPoint hoveredPoint() const { return hoveredPoint_; }

  // The pointer moved to a point of this widget / left it.
  void mouseMovedTo(QPoint point);
  void mouseExited();

 Q_SIGNALS:
  void action(QPMatrix* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int rows_, columns_;
  QSize cellSize_;
  std::vector<std::unique_ptr<QPButtonCell>> cells_;
  int selectedRow_ = -1, selectedColumn_ = -1;
  QPButtonCell* hoveredCell_ = nullptr;
  QPoint hoveredPoint_{-1, -1};
};
