;;; kevo-test.el --- Headless tests of kevo.el  -*- lexical-binding: t; -*-

;;; Commentary:

;; Run by tests/editors/run.sh with kevo and zul on the PATH, KEVOBASE naming
;; the database of an indexed copy of samples/, and KEVO_TEST_SOURCES that copy.

;;; Code:

(require 'ert)
(require 'xref)
(require 'kevo)

(defvar kevo-test-sources (getenv "KEVO_TEST_SOURCES"))

(defun kevo-test--kevo (&rest args)
  "The output lines of kevo run directly with ARGS."
  (with-temp-buffer
    (apply #'call-process "kevo" nil t nil args)
    (split-string (buffer-string) "\n" t)))

(defun kevo-test--places (xrefs)
  "The places of XREFS as \"file:line\"."
  (mapcar (lambda (item)
            (let ((location (xref-item-location item)))
              (format "%s:%d" (xref-location-group location) (xref-location-line location))))
          xrefs))

(defun kevo-test--reference-places (name)
  "The places kevo -R lists for NAME, each once, as \"file:line\"."
  (delete-dups (mapcar (lambda (line) (replace-regexp-in-string "\t" ":" line))
                       (kevo-test--kevo (concat "-R" name)))))

(defmacro kevo-test--in-file (file &rest body)
  "Run BODY in a buffer visiting FILE of the sample copy, with `kevo-mode'."
  (declare (indent 1))
  `(let ((buffer (find-file-noselect (expand-file-name ,file kevo-test-sources))))
     (unwind-protect
         (with-current-buffer buffer
           (kevo-mode 1)
           ,@body)
       (kill-buffer buffer))))

(defun kevo-test--messages ()
  "The text of the *Messages* buffer."
  (with-current-buffer (messages-buffer) (buffer-string)))

(defun kevo-test--clear-messages ()
  "Empty the *Messages* buffer."
  (with-current-buffer (messages-buffer)
    (let ((inhibit-read-only t)) (erase-buffer))))

(ert-deftest kevo-test-definition ()
  "M-. on area goes to the file and line that kevo area reports."
  (let ((want (car (kevo-test--kevo "area"))))
    (should (string-match "\\`area: \\(.+\\)(\\([0-9]+\\))\\'" want))
    (let ((file (match-string 1 want))
          (line (string-to-number (match-string 2 want))))
      (kevo-test--in-file "c/main.c"
        (should (eq (xref-find-backend) 'kevo))
        (re-search-forward "\\_<area(")
        (backward-char 2)
        (should (equal (xref-backend-identifier-at-point 'kevo) "area"))
        (should (equal (kevo-test--places (xref-backend-definitions 'kevo "area"))
                       (list (format "%s:%d" file line))))
        (let ((this-command 'xref-find-definitions))
          (call-interactively #'xref-find-definitions))
        (should (equal (buffer-file-name) file))
        (should (= (line-number-at-pos) line))
        (kill-buffer)))))

;; What kevo --refs count answers, as "file:line".
(defun kevo-test--answer-places (&rest args)
  "The places of the answer of kevo run with ARGS, as \"file:line\"."
  (delq nil (mapcar (lambda (line)
                      (and (string-match "\\`\\(.+?\\):\\([0-9]+\\): " line)
                           (format "%s:%s" (match-string 1 line) (match-string 2 line))))
                    (apply #'kevo-test--kevo args))))

(ert-deftest kevo-test-references ()
  "M-? on t.count lists the member's references; the name alone, every count's."
  (let ((want (kevo-test--answer-places "--refs" "count"))
        (main (expand-file-name "c/main.c" kevo-test-sources)))
    (should (>= (length want) 6))
    (kevo-test--in-file "c/main.c"
      (should (equal (kevo-test--places (xref-backend-references 'kevo "count")) want))
      (re-search-forward "t\\.count")
      (backward-char 2)
      (should (equal (xref-backend-identifier-at-point 'kevo) "count"))
      (let ((member (mapcar (lambda (line) (format "%s:%d" (file-truename main) line)) '(14 17 18))))
        (should (equal (kevo-test--places (xref-backend-references 'kevo (xref-backend-identifier-at-point 'kevo)))
                       member))
        ;; M-? with the name at point taken as it is (RET at the prompt).
        (let* ((shown nil)
               (this-command 'xref-find-references)
               (xref-prompt-for-identifier nil)
               (xref-show-xrefs-function
                (lambda (fetcher _alist)
                  (setq shown (kevo-test--places (funcall fetcher))))))
          (call-interactively #'xref-find-references)
          (should (equal shown member)))))))

(ert-deftest kevo-test-clash ()
  "A struct and a function of one name: M-., M-?, callers, callees, imenu."
  (let* ((clash (expand-file-name "clash" kevo-test-sources))
         (layout (file-truename (expand-file-name "layout.c" clash)))
         (calls (list (format "%s:5" layout) (format "%s:9" layout) (format "%s:10" layout)))
         (shown nil)
         (xref-show-xrefs-function (lambda (fetcher _alist) (setq shown (funcall fetcher)))))
    (kevo-test--in-file "clash/layout.c"
      (re-search-forward "^  pane_resize(p, r")
      (forward-line 0)
      (forward-char 4)
      (let ((this-command 'xref-find-definitions)
            (xref-prompt-for-identifier nil))
        (call-interactively #'xref-find-definitions))
      (should (equal (file-name-nondirectory (buffer-file-name)) "pane.c"))
      (should (= (line-number-at-pos) 3))
      (kill-buffer))
    (kevo-test--in-file "clash/layout.c"
      (re-search-forward "struct pane_resize r")
      (backward-char 4)
      (should (equal (kevo-test--places (xref-backend-definitions 'kevo (xref-backend-identifier-at-point 'kevo)))
                     (list (format "%s:10" (file-truename (expand-file-name "clash.h" clash))))))
      (re-search-forward "^  pane_resize(p, r")
      (forward-line 0)
      (forward-char 4)
      (let ((at (xref-backend-identifier-at-point 'kevo)))
        (should (equal (kevo-test--places (xref-backend-references 'kevo at)) calls))
        (should (equal (xref-item-summary (car (xref-backend-references 'kevo at)))
                       "call in layout_fit: pane_resize(p, r.sx, 2);"))
        (call-interactively #'kevo-callers)
        (should (equal (kevo-test--places shown) calls))
        ;; kevo-callers in an *xref* buffer of those calls: a name in an
        ;; item's text is taken at the item's place; on a file's heading
        ;; the pattern is asked for (not the file's name taken).
        (let ((xref-show-xrefs-function #'xref--show-xref-buffer))
          (kevo--show (kevo--ask "--refs" at) "references"))
        (with-current-buffer "*xref*"
          (goto-char (point-min))
          (cl-letf (((symbol-function 'read-string) (lambda (&rest _) "asked")))
            (should (equal (kevo--read-target "Callers of: ") "asked")))
          (re-search-forward "pane_resize(p, r")
          (backward-char 10)
          (should (equal (get-text-property 0 'kevo-place (kevo--read-target "Callers of: "))
                         (format "%s:5" layout)))
          (setq shown nil)
          (call-interactively #'kevo-callers)
          (should (equal (kevo-test--places shown) calls))))
      (re-search-forward "^void layout_grow")
      (backward-char 3)
      (call-interactively #'kevo-callees)
      (should (equal (mapcar #'xref-item-summary shown)
                     '("call to pane_resize in layout_grow: pane_resize(p, p->sx + 1, p->sy);"
                       "call to pane_resize in layout_grow: pane_resize(p, p->sx, p->sy + 1);"))))
    (kevo-test--in-file "clash/clash.h"
      (let ((index (funcall imenu-create-index-function)))
        (should (equal (mapcar #'car (seq-take index 4))
                       '("macro CLASH_H" "struct pane" "  member sx" "  member sy")))
        (should (= (line-number-at-pos (cdr (nth 1 index))) 5))))))

(ert-deftest kevo-test-apropos ()
  "xref-find-apropos lists the places of the names that hold the text."
  (let ((want (kevo-test--kevo "-b%s:%d" "*hape")))
    (should want)
    (kevo-test--in-file "c/main.c"
      (should (equal (kevo-test--places (xref-backend-apropos 'kevo "hape")) want))
      (should (member "shape_count"
                      (all-completions "shape" (xref-backend-identifier-completion-table 'kevo)))))))

(ert-deftest kevo-test-option-like-pattern ()
  "A pattern that kevo would read as an option is refused, not passed."
  (let ((written (expand-file-name "written" kevo-test-sources)))
    (should-error (xref-backend-definitions 'kevo (concat "-o" written)) :type 'user-error)
    ;; Apropos searches for the text inside names: a substring, never an option.
    (should-not (xref-backend-apropos 'kevo (concat "-o" written)))
    (should-not (all-completions (concat "-o" written) (xref-backend-identifier-completion-table 'kevo)))
    (should-not (file-exists-p written))))

(ert-deftest kevo-test-database ()
  "The database comes from the setting, KEVOBASE or the nearest ZULCS.DBF."
  (let ((base (getenv "KEVOBASE")))
    (let ((process-environment (cons "KEVOBASE" process-environment)))
      (let ((kevo-database base))
        (should (equal (kevo-database) base))
        (should (equal (length (xref-backend-definitions 'kevo "area")) 1)))
      (let ((kevo-database nil)
            (default-directory (file-name-as-directory (expand-file-name "c" base))))
        (make-directory default-directory t)
        (should (equal (kevo-database) (file-name-as-directory (expand-file-name base))))
        (should (equal (length (xref-backend-definitions 'kevo "area")) 1)))
      (let ((kevo-database nil)
            (default-directory temporary-file-directory))
        (unless (file-exists-p (expand-file-name "ZULCS.DBF"))
          (should-not (kevo-xref-backend)))))))

(ert-deftest kevo-test-out-of-date ()
  "A changed file gives the warning; kevo-index brings the database up to date."
  (let ((changed (expand-file-name "c/shapes.c" kevo-test-sources)))
    (with-temp-buffer
      (insert-file-contents changed)
      (goto-char (point-max))
      (insert "/* changed */\n")
      (write-region nil nil changed nil 'quiet))
    (kevo-test--clear-messages)
    (should (= (length (xref-backend-definitions 'kevo "area")) 1))
    (should (string-match-p "the index is out of date: [^ ]*shapes\\.c changed since zul indexed it"
                            (kevo-test--messages)))
    ;; Without a root, the tree is the folder of the files indexed so far.
    (let ((files (kevo-test--kevo "-F"))
          (process (kevo-index)))
      (should (string-match-p (regexp-quote (directory-file-name kevo-test-sources))
                              (mapconcat #'identity (process-command process) " ")))
      (with-timeout (60 (ert-fail "zul did not finish within a minute"))
        (while (process-live-p process)
          (accept-process-output process 0.1)))
      (should (= (process-exit-status process) 0))
      (should (string-match-p "index updated" (kevo-test--messages)))
      (should (string-match-p "zul exited with status 0"
                              (with-current-buffer "*kevo-index*" (buffer-string))))
      (should (equal (kevo-test--kevo "-F") files)))
    (kevo-test--clear-messages)
    (should (= (length (xref-backend-definitions 'kevo "area")) 1))
    (should-not (string-match-p "out of date" (kevo-test--messages)))))

(ert-deftest kevo-test-server ()
  "One kevo server answers; when it has died another does; kevo's messages show."
  (kevo-test--in-file "c/main.c"
    (let ((want (kevo-test--answer-places "--refs" "count")))
      (should (equal (kevo-test--places (xref-backend-references 'kevo "count")) want))
      (should (process-live-p kevo--server))
      (should (process-get kevo--server 'kevo-answered))
      (let ((first kevo--server))
        (signal-process first 'KILL)
        (accept-process-output nil 0.1)
        (should (equal (kevo-test--places (xref-backend-references 'kevo "count")) want))
        (should (equal (kevo-test--places (xref-backend-references 'kevo "count")) want))
        (should (process-live-p kevo--server))
        (should-not (eq kevo--server first)))
      (let ((kevo-serve nil))
        (should (equal (kevo-test--places (xref-backend-references 'kevo "count")) want))
        (should-not kevo--server))
      ;; A kevo that does not serve (an older one): kevo runs for each question.
      (let ((kevo-program (make-temp-file "older-kevo")))
        (with-temp-file kevo-program
          (insert "#!/bin/sh\n[ \"$1\" = --serve ] && exit 3\nexec kevo \"$@\"\n"))
        (set-file-modes kevo-program #o700)
        (dotimes (_ 2)
          (should (equal (kevo-test--places (xref-backend-references 'kevo "count")) want))
          (should-not (process-live-p kevo--server)))
        (should (member kevo-program kevo--server-refused))
        (delete-file kevo-program)))
    ;; kevo's own message when nothing is found, from the server and from
    ;; kevo run alone.
    (dolist (kevo-serve '(t nil))
      (let ((err (should-error (xref-backend-definitions 'kevo "no_such_name") :type 'user-error)))
        (should (string-match-p "\\`KEVO: no entity matches 'no_such_name'" (cadr err)))))))

;;; kevo-test.el ends here
